#pragma once
// The main window's content. PLACEHOLDER: the window root (sidebar, detail column, banner, sheets,
// error alert) replaces this class; until then it shows only the application's name.
#include <QWidget>

#include "AppStore.hpp"

namespace dorovuzeze {

class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(AppStore& store, QWidget* parent = nullptr);

private:
    AppStore& store_;
};

}  // namespace dorovuzeze
