#pragma once
// The mount problem across the top of the window.
#include <QWidget>

namespace dorovuzeze {

class AppStore;
class BorderlessButton;
class SymbolLabel;

// The mount problem across the top of the window, with its Retry button.
class MountBanner : public QWidget {
    Q_OBJECT
public:
    explicit MountBanner(AppStore& store, QWidget* parent = nullptr);

    SymbolLabel* message() const { return message_; }
    BorderlessButton* retryButton() const { return retry_; }
    void setIssue(const QString& issue);
    // The banner's tint over the window.
    static QColor fill(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppStore& store_;
    SymbolLabel* message_;
    BorderlessButton* retry_;
};

}  // namespace dorovuzeze
