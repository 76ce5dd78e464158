// The symbol images: a table from the application's symbol names to Material Symbols Rounded
// icons, compiled into the program as Qt resources, drawn through Qt SVG and tinted.
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <QFile>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QTextStream>

#include "Kit/Symbols.hpp"

namespace dorovuzeze {

namespace {

// Turns a symbol name into a tinted pixmap: the name is looked up in a table read from a
// tab-separated resource, the icon's SVG is rendered in black, and the colour is then poured into
// the shape that leaves. pixmap() does the lookup and the caching, and draw() builds on it to
// place the result in a rectangle. The table, the parsed SVG documents and QPixmapCache are shared
// by the whole process and fill on first use. An unknown name ends in a null pixmap, for which
// draw() paints nothing.
constexpr const char* iconRoot = ":/dorovuzeze/icons/";

struct SymbolEntry {
    QString icon;
    QString badge;  // drawn in the lower right corner, cut out of the icon
    // Factor on the icon's box inside the image; the badge is not affected by it.
    double scale = 1;
};

struct SymbolTable {
    std::map<QString, SymbolEntry> entries;
    QStringList names;
};

// Loaded on the first call and kept for the life of the process. If the resource cannot be opened
// the table stays empty, so every name counts as unknown.
const SymbolTable& table() {
    static const SymbolTable loaded = [] {
        SymbolTable result;
        QFile file(QString::fromUtf8(iconRoot) + "Symbols.tsv");
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return result;
        QTextStream stream(&file);
        while (!stream.atEnd()) {
            const QString line = stream.readLine();
            if (line.isEmpty() || line.startsWith('#')) continue;
            const QStringList fields = line.split('\t');
            if (fields.size() < 2) continue;
            SymbolEntry entry;
            // A row "a<tab>b+c<tab>0.9" gives the name a, the icon b, the badge c and the scale
            // 0.9; the badge and the scale may be left out.
            const QStringList parts = fields[1].split('+');
            entry.icon = parts[0];
            if (parts.size() > 1) entry.badge = parts[1];
            if (fields.size() > 2) entry.scale = fields[2].toDouble();
            if (entry.scale <= 0) entry.scale = 1;
            result.entries.emplace(fields[0], entry);
            result.names.append(fields[0]);
        }
        return result;
    }();
    return loaded;
}

const char* weightFolder(SymbolWeight weight) {
    switch (weight) {
        case SymbolWeight::light: return "300/";
        case SymbolWeight::regular: return "400/";
        case SymbolWeight::semibold: return "600/";
    }
    return "400/";
}

// Parsed SVG documents, kept for the life of the process; GUI thread only.
QSvgRenderer* renderer(const QString& icon, SymbolWeight weight) {
    static std::map<QString, std::unique_ptr<QSvgRenderer>> renderers;
    const QString path = QString::fromUtf8(iconRoot) + weightFolder(weight) + icon + ".svg";
    auto found = renderers.find(path);
    // A document that fails to load is kept as well, so it is parsed once and answered with
    // nullptr from then on.
    if (found == renderers.end()) found = renderers.emplace(path, std::make_unique<QSvgRenderer>(path)).first;
    return found->second->isValid() ? found->second.get() : nullptr;
}

// Draws the icon in black, `box` pixels square, centred on `centre`.
void renderIcon(QPainter& painter, const QString& icon, SymbolWeight weight, QPointF centre, double box) {
    if (QSvgRenderer* svg = renderer(icon, weight))
        svg->render(&painter, QRectF(centre.x() - box / 2, centre.y() - box / 2, box, box));
}

QImage renderSymbol(const SymbolEntry& entry, double side, const QColor& color, SymbolWeight weight, double ratio) {
    // Rounded up so the symbol is not cut short: a side of 15.6 at ratio 1.5 is 23.4, hence 24
    // pixels. At least 1, since an image without pixels could not be painted on.
    const int pixels = std::max(1, static_cast<int>(std::ceil(side * ratio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the tint below relies on alpha being zero outside
    // the icon.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double full = pixels;
    const double box = full * entry.scale;
    renderIcon(painter, entry.icon, weight, QPointF(full / 2, full / 2), box);
    if (!entry.badge.isEmpty()) {
        // The badge's circle (five sixths of its box) sits on the lower right corner with a
        // transparent ring around it, as the platform's badged symbols do.
        const double badgeBox = full * 0.62;
        // For an image of 100 pixels the badge box is 62, its centre lies at 73.96 and its circle
        // of radius 25.83 ends at 99.79, just inside the edge; the cleared ring has radius 32.83.
        const QPointF centre(full - badgeBox * 0.42, full - badgeBox * 0.42);
        const double ring = badgeBox * 5.0 / 12.0 + full * 0.07;
        // Clear erases whatever the brush covers; black only makes the ellipse a filled one. The
        // mode has to go back to SourceOver before the badge is drawn, or the badge would erase
        // too.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(centre, ring, ring);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        renderIcon(painter, entry.badge, weight, centre, badgeBox);
    }
    // SourceIn keeps the colour only where something was drawn, in proportion to its alpha, so the
    // black is replaced while the background and the ring stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    return image;
}

}  // namespace

// Light (300) and below give light, up to Medium (500) regular, and anything heavier semibold.
SymbolWeight symbolWeight(QFont::Weight weight) {
    if (weight <= QFont::Light) return SymbolWeight::light;
    if (weight <= QFont::Medium) return SymbolWeight::regular;
    return SymbolWeight::semibold;
}

namespace Symbols {

bool has(const QString& name) { return table().entries.count(name) > 0; }

QStringList names() { return table().names; }

double side(double fontPixels) { return fontPixels * 1.2; }

QPixmap pixmap(const QString& name, double side, const QColor& color, SymbolWeight weight, double devicePixelRatio) {
    const auto found = table().entries.find(name);
    if (found == table().entries.end() || side <= 0) return {};
    // Size and ratio enter the key in hundredths, 15.6 as 1560 and 1.5 as 150, and the colour as
    // eight hex digits with its alpha. Anything new that changes the drawing must join the key, or
    // stale images would be returned.
    const QString key = QStringLiteral("dorovuzeze-symbol:%1:%2:%3:%4:%5")
                            .arg(name)
                            .arg(std::lround(side * 100))
                            .arg(static_cast<int>(weight))
                            .arg(color.rgba(), 8, 16, QChar('0'))
                            .arg(std::lround(devicePixelRatio * 100));
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    QPixmap result = QPixmap::fromImage(renderSymbol(found->second, side, color, weight, devicePixelRatio));
    // Set before the insertion so that cached copies carry the ratio too.
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

void draw(QPainter& painter, const QRectF& rect, const QString& name, double side, const QColor& color,
          SymbolWeight weight, double degrees) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap image = pixmap(name, side, color, weight, ratio);
    if (image.isNull()) return;
    // The pixmap's size is in device pixels; dividing by the ratio gives the painter's units, so
    // 24 pixels at 1.5 cover 16.
    const QSizeF size = QSizeF(image.size()) / ratio;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (degrees == 0) {
        // On whole pixels, so thin strokes stay crisp.
        const QPointF origin(std::round(rect.center().x() - size.width() / 2),
                             std::round(rect.center().y() - size.height() / 2));
        painter.drawPixmap(QRectF(origin, size), image, QRectF(image.rect()));
    } else {
        // The origin moves to the centre first, so the rotation turns the symbol in place; the
        // image is then drawn from minus half its size.
        painter.translate(rect.center());
        painter.rotate(degrees);
        painter.drawPixmap(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), image, QRectF(image.rect()));
    }
    painter.restore();
}

}  // namespace Symbols

}  // namespace dorovuzeze
