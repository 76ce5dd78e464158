#pragma once
// The square brand mark of the application.
#include <filesystem>
#include <optional>

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace dorovuzeze {

class AppStore;

// The square brand mark: the bundle image "SidebarMark.png", else a cloud on a faint square.
class AppMark : public QWidget {
    Q_OBJECT
public:
    // The mark of the store's bundle.
    AppMark(AppStore& store, double side, QWidget* parent = nullptr);
    // A mark drawn from the given image (none: the symbol mark).
    AppMark(std::optional<QImage> image, double side, QWidget* parent = nullptr);

    bool hasImage() const { return image_.has_value(); }
    double side() const { return side_; }
    QSize sizeHint() const override;

    // The bundle's mark image, read on first use and kept for the life of the process; none when
    // the folder has no readable "SidebarMark.png".
    static const std::optional<QImage>& bundleImage(const std::filesystem::path& resources);
    // Reads a mark image; none when the file is missing or is no image.
    static std::optional<QImage> readImage(const std::filesystem::path& file);
    // The mark at `side` pixels for a device pixel ratio, as drawn on `palette`.
    static QPixmap render(const std::optional<QImage>& image, double side, const QPalette& palette, double ratio = 1);
    // The store's mark as the icon of an alert over `window`.
    static QPixmap alertIcon(AppStore& store, const QWidget& window);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> image_;
    double side_;
    QPixmap scaled_;  // the image at the widget's size and pixel ratio
};

}  // namespace dorovuzeze
