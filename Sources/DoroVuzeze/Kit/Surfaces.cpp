// The surfaces widgets declare, and what is painted behind a widget.
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "Kit/Colors.hpp"
#include "Kit/Surfaces.hpp"

namespace dorovuzeze {

namespace {

// Stores a widget's declared fill in a named child object and works out from such fills the colour
// behind a widget. setSurface replaces that child and then calls surfacesChanged, which notifies
// and repaints the whole subtree. backdrop reads the fills back along the parent chain.
constexpr const char* surfaceName = "dorovuzezeSurface";

class Surface final : public QObject {
public:
    Surface(QWidget* owner, SurfaceRule fill) : QObject(owner), fill(std::move(fill)) {
        setObjectName(QString::fromLatin1(surfaceName));
    }
    SurfaceRule fill;
};

Surface* surfaceOf(const QWidget* widget) {
    return widget->findChild<Surface*>(QString::fromLatin1(surfaceName), Qt::FindDirectChildrenOnly);
}

}  // namespace

void setSurface(QWidget* widget, SurfaceRule fill) {
    // The old one goes first, so a widget has one surface at a time and surfaceOf cannot find a
    // stale one.
    delete surfaceOf(widget);
    new Surface(widget, std::move(fill));
    surfacesChanged(widget);
}

QColor backdrop(const QWidget* widget) {
    std::vector<const QWidget*> chain;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        chain.push_back(w);
        if (w->isWindow()) break;
    }
    if (chain.empty()) return QColor(Qt::white);
    QColor shown = opaque(chain.back()->palette().color(QPalette::Window));
    // Runs from the window inwards, because each translucent fill lies over the result so far. A
    // declared surface takes the place of the widget's automatic background.
    for (auto w = chain.rbegin(); w != chain.rend(); ++w) {
        if (const Surface* surface = surfaceOf(*w))
            shown = composite(shown, surface->fill(**w));
        else if ((*w)->autoFillBackground() && !(*w)->isWindow())
            shown = composite(shown, (*w)->palette().color((*w)->backgroundRole()));
    }
    return shown;
}

QEvent::Type surfaceChangeEvent() {
    // Registered once, on first use, so senders and receivers compare the same number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void surfacesChanged(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        QEvent change(surfaceChangeEvent());
        QCoreApplication::sendEvent(widget, &change);
        widget->update();
    }
}

}  // namespace dorovuzeze
