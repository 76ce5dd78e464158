#pragma once
// The main window.
#include <QMainWindow>
#include <QRect>

namespace dorovuzeze {

class AppStore;
class ContentView;

// The main window: "DoroVuzeze", object name "main". Closing it hides it; the application stays.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppStore& store, QWidget* parent = nullptr);
    ContentView* content() const { return content_; }

    // The window's first place: 1060 by 740 where the area allows, less where it does not (but
    // never below the smallest size), centred in the area (a screen's area inside the frame).
    static QRect firstGeometry(const QRect& area);

signals:
    void shown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyAccent();

    AppStore& store_;
    ContentView* content_;
};

}  // namespace dorovuzeze
