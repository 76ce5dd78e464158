// PLACEHOLDER for the window root; see ContentView.hpp.
#include "ContentView.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace dorovuzeze {

ContentView::ContentView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel("DoroVuzeze", this);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
}

}  // namespace dorovuzeze
