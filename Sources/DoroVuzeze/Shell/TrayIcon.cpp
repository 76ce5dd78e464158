// The tray item's icon: a themed symbolic name, and pictures for hosts that show them.
#include "Shell/TrayIcon.hpp"

#include <algorithm>

#include <QIconEngine>
#include <QPainter>

#include "Kit/Colors.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Symbols.hpp"
#include "Model/SyncUnit.hpp"

namespace dorovuzeze {

namespace {

// Draws the tray's pictures at any size and names the themed icon the host may use instead.
class TrayIconEngine : public QIconEngine {
public:
    explicit TrayIconEngine(QString symbol) : symbol_(std::move(symbol)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side keeps the smoothed edge inside the picture. A 16 pixel rect
        // gives a square of 15, with 3.6 for the corners and 10.5 for the symbol.
        const QRectF square = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
        fillContinuous(*painter, square, square.width() * 0.24, color(AccentTheme::blue));
        Symbols::draw(*painter, square, symbol_, square.width() * 0.7, Qt::white, SymbolWeight::regular);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap picture(size);
        // A new pixmap has undefined contents, so it is cleared before anything is drawn.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        // paint() measures by width alone and expects a square. A request for 32 by 24 gives a
        // square of 24, placed 4 pixels from the left.
        const int side = std::min(size.width(), size.height());
        paint(&painter, QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side), mode, state);
        return picture;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }
    QString iconName() override { return trayIconThemeName(symbol_); }
    // Names the kind of engine, not the picture: it is the same for both symbols.
    QString key() const override { return QStringLiteral("dorovuzeze-tray"); }
    // QIcon clones its engine when a shared icon is about to change; the symbol is the only state
    // to carry over.
    QIconEngine* clone() const override { return new TrayIconEngine(symbol_); }

private:
    QString symbol_;
};

}  // namespace

QString trayIconThemeName(const QString& symbol) {
    // Anything but the idle symbol, an empty string included, gets the running name.
    return symbol == QLatin1String(trayIdleSymbol) ? QStringLiteral("dorovuzeze-idle-symbolic")
                                                   : QStringLiteral("dorovuzeze-running-symbolic");
}

// The icon takes ownership of the engine.
QIcon trayIconFor(const QString& symbol) { return QIcon(new TrayIconEngine(symbol)); }

}  // namespace dorovuzeze
