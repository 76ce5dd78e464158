// The square brand mark: the bundle's image, else a cloud on a faint square.
#include "Window/AppMark.hpp"
#include "Kit/Metrics.hpp"

#include <cmath>
#include <map>
#include <system_error>

#include <QImageReader>
#include <QPainter>

#include "Controller/AppStore.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Symbols.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* markFileName = "SidebarMark.png";

// Expects a square, as only the width is measured: a side of 40 gives 11.2 for the corners and 22
// as the symbol's size before Symbols::side().
void paintSymbolMark(QPainter& painter, const QRectF& rect, const QPalette& palette) {
    const double side = rect.width();
    fillContinuous(painter, rect, side * 0.28, withOpacity(primaryColor(palette), 0.06));
    Symbols::draw(painter, rect, QStringLiteral("cloud.fill"), Symbols::side(side * 0.55),
                  hierarchical(palette, Hierarchy::primary), symbolWeight(QFont::Medium));
}

QSize squareOf(double side) {
    // Rounded up so that a fractional side is not cut off: 22.5 gives 23.
    const int whole = static_cast<int>(std::ceil(side));
    return QSize(whole, whole);
}

}  // namespace

AppMark::AppMark(AppStore& store, double side, QWidget* parent)
    : AppMark(bundleImage(store.environment().resources), side, parent) {}

AppMark::AppMark(std::optional<QImage> image, double side, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), side_(side) {
    setFixedSize(squareOf(side));
    // Only the image gets an accessible name; the symbol mark is left without one.
    if (image_) setAccessibleName(QStringLiteral("DoroVuzeze"));
}

QSize AppMark::sizeHint() const { return squareOf(side_); }

std::optional<QImage> AppMark::readImage(const fs::path& file) {
    // Only a regular file: a pipe or device in its place must not stall the window.
    std::error_code error;
    // With the error code this returns false instead of throwing, so a missing or unreachable file
    // also ends as "none".
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    QImageReader reader(QString::fromStdString(file.string()));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

const std::optional<QImage>& AppMark::bundleImage(const fs::path& resources) {
    // One bundle per process in the application; each folder is read once.
    static std::map<fs::path, std::optional<QImage>> loaded;
    auto found = loaded.find(resources);
    if (found == loaded.end()) {
        // An empty folder is not joined with the file name, which would then be looked up in the
        // working directory. "None" is stored too, so a file that appears later goes unseen until
        // the next start.
        std::optional<QImage> image = resources.empty() ? std::nullopt : readImage(resources / markFileName);
        found = loaded.emplace(resources, std::move(image)).first;
    }
    // Map entries stay where they are when others are added, so the reference remains valid. The
    // map has no lock: call this from one thread.
    return found->second;
}

QPixmap AppMark::render(const std::optional<QImage>& image, double side, const QPalette& palette, double ratio) {
    // Size in device pixels: a side of 20 at ratio 1.5 gives 30 by 30.
    const QSize pixels = squareOf(side * ratio);
    QPixmap pixmap(pixels);
    pixmap.fill(Qt::transparent);
    if (image) {
        // Fills the square exactly; an image that isn't square is stretched.
        pixmap = QPixmap::fromImage(image->scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Lets the symbol be laid out in units of `side` while it fills the device pixels.
        painter.scale(ratio, ratio);
        paintSymbolMark(painter, QRectF(0, 0, side, side), palette);
    }
    // Set last: the image branch replaces the pixmap, and a ratio set before painting would scale
    // the symbol twice.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap AppMark::alertIcon(AppStore& store, const QWidget& window) {
    return render(bundleImage(store.environment().resources), Metrics::Size::alertIcon, window.palette(),
                  window.devicePixelRatioF());
}

void AppMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, side_, side_);
    // Drawn afresh at each paint, so it follows the current palette without a cache.
    if (!image_) {
        paintSymbolMark(painter, square, palette());
        return;
    }
    // Scaled once per size and pixel ratio, with smoothing: the image is larger than the mark.
    const double ratio = devicePixelRatioF();
    // The pixmap's size counts device pixels, hence the ratio in the comparison. A move to a
    // screen with another ratio renders it again.
    if (scaled_.isNull() || scaled_.devicePixelRatio() != ratio || scaled_.size() != squareOf(side_ * ratio))
        scaled_ = render(image_, side_, palette(), ratio);
    // The source is in device pixels and the target in widget units, so 30 pixels land on a side
    // of 20 at ratio 1.5.
    painter.drawPixmap(square, scaled_, QRectF(scaled_.rect()));
}

}  // namespace dorovuzeze
