// The application's style: Fusion, with its pop-up menus and the pop-up picker's list drawn in
// the kit's look: a rounded raised panel, rows highlighted in the accent, texts that read.
#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include "Kit/Accent.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Divider.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Menus.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Symbols.hpp"

namespace dorovuzeze {

namespace {

// Shared by the window mask and the painted outline, so the cut corners and the stroke follow the
// same curve; give either its own radius and they part.
constexpr double panelRadius = 9;
constexpr double rowRadius = 6;
constexpr int rowInset = 5;    // between the panel's edge and a row's highlight
constexpr int textInset = 12;  // between a row's highlight and its text
constexpr int rowHeight = 26;
constexpr int panelPaddingY = 5;
constexpr int separatorHeight = 9;
constexpr int minimumRowWidth = 140;
// Counted from the highlight's edge, so it takes the place of textInset rather than adding to it:
// a checkable row grows by 24 - 12 = 12 pixels.
constexpr int checkRoom = 24;  // the text's start in a row that may carry a check mark

// Rows are measured and painted with this one font, whatever font the option carries; if the two
// differed, labels would be elided or leave gaps.
QFont itemFont() { return systemFont(Metrics::TextSize::body); }

// The accent of the widget the menu belongs to.
AccentTheme menuAccent(const QWidget* widget) {
    // A menu without a parent widget belongs to no view whose accent it could take, so it gets the
    // fallback, as a null widget does.
    if (const auto* menu = qobject_cast<const QMenu*>(widget); menu && !menu->parentWidget())
        return fallbackAccentTheme;
    return widget ? environmentAccent(widget) : fallbackAccentTheme;
}

bool isKitPopup(const QWidget* widget) {
    // The combo box's pop-up window is a private Qt class, so it can only be known by its class
    // name. A null widget gives false.
    return qobject_cast<const QMenu*>(widget) || (widget && widget->inherits("QComboBoxPrivateContainer"));
}

QRegion roundedRegion(const QRect& rect) {
    // The path is flattened and its points rounded to whole pixels, as a region has no partial
    // coverage.
    return QRegion(continuousRoundedRect(QRectF(rect), panelRadius).toFillPolygon().toPolygon());
}

class KitStyle final : public QProxyStyle {
public:
    // The proxy takes ownership of `base` and passes on to it whatever is not overridden here.
    explicit KitStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
            case PE_PanelMenu: paintPanel(*painter, *option); return;
            case PE_FrameMenu: paintFrame(*painter, *option); return;
            default: QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_MenuItem) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                paintItem(*painter, *item, widget);
                return;
            }
        }
        // The panel under it is the menu's background already.
        if (element == CE_MenuEmptyArea) return;
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        if (type != CT_MenuItem) return QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // A separator keeps the width it was offered; only its height is fixed.
        if (item && item->menuItemType == QStyleOptionMenuItem::Separator) return QSize(size.width(), separatorHeight);
        const QFontMetrics metrics(itemFont());
        QString text = item ? item->text : QString();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        // What follows the tab is the shortcut. The 24 covers the gap of 16 that paintItem keeps
        // before it, with 8 to spare.
        const int shortcut = tab >= 0 ? metrics.horizontalAdvance(text.mid(tab + 1)) + 24 : 0;
        if (tab >= 0) text.truncate(tab);
        const bool picker = qobject_cast<const QComboBox*>(widget);
        // The same condition as in paintItem: a menu's row without an icon still reserves the
        // column when another row has one, a picker's row does not. Change both together, or the
        // labels no longer fit the measured width.
        const int icon =
            item && item->maxIconWidth > 0 && (!item->icon.isNull() || !picker) ? item->maxIconWidth + 8 : 0;
        const int arrow = item && item->menuItemType == QStyleOptionMenuItem::SubMenu ? 18 : 0;
        const int check = item && item->checkType != QStyleOptionMenuItem::NotCheckable ? checkRoom - textInset : 0;
        // A little more than the text, so it is never cut by the rounding of its width.
        const int width = 2 * (rowInset + textInset) + icon + metrics.horizontalAdvance(text.remove(QLatin1Char('&'))) +
                          shortcut + arrow + check + 8;
        // A plain label 60 wide needs 2 * (5 + 12) + 60 + 8 = 102 and is raised to 140; one 120
        // wide gets 162.
        return QSize(std::max(width, minimumRowWidth), rowHeight);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
            // Keeps one pixel free around the rows for the outline that paintFrame draws.
            case PM_MenuPanelWidth: return 1;
            case PM_MenuHMargin: return 0;
            case PM_MenuVMargin: return panelPaddingY;
            default: return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        switch (hint) {
            case SH_Menu_Mask:
                // Rounded corners without a compositor: the window itself is cut to the shape.
                if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(returned);
                    mask && option && isKitPopup(widget)) {
                    // Returning 1 tells the caller that the region is filled in; without a mask to
                    // fill, or for other widgets, the base style answers.
                    mask->region = roundedRegion(option->rect);
                    return 1;
                }
                break;
            case SH_ComboBox_Popup:
                // The pop-up picker opens a menu of its choices, as the platform's does.
                if (qobject_cast<const PopUpPicker*>(widget)) return 1;
                break;
            // A menu too tall for the screen scrolls instead of breaking into columns.
            case SH_Menu_Scrollable: return 1;
            default: break;
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

private:
    static void paintPanel(QPainter& painter, const QStyleOption& option) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // The fill is square; the rounding comes from the window mask given by styleHint.
        painter.fillRect(option.rect, menuPanel(option.palette));
        painter.restore();
    }

    static void paintFrame(QPainter& painter, const QStyleOption& option) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        strokeInside(painter, QRectF(option.rect), panelRadius, menuBorder(option.palette), 1);
        painter.restore();
    }

    static void paintItem(QPainter& painter, const QStyleOptionMenuItem& item, const QWidget* widget) {
        // The rows may share one painter, so pen, font and opacity must not leak into the next
        // one. The early return for separators needs its own restore.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QColor panel = menuPanel(item.palette);
        const QRect rect = item.rect;
        if (item.menuItemType == QStyleOptionMenuItem::Separator) {
            // The line starts 5 + 4 = 9 pixels in from each side: in a row 200 wide it is 182
            // long.
            painter.fillRect(QRect(rect.left() + rowInset + 4, rect.center().y(), rect.width() - 2 * (rowInset + 4), 1),
                             Divider::color(item.palette));
            painter.restore();
            return;
        }
        const AccentTheme accent = menuAccent(widget);
        const bool enabled = item.state & State_Enabled;
        // A disabled row is never highlighted, even when the pointer or the keys are on it.
        const bool selected = enabled && (item.state & State_Selected);
        // A row 26 high gets a highlight 24 high, so neighbouring highlights stay 2 pixels apart.
        const QRectF row = QRectF(rect).adjusted(rowInset, 1, -rowInset, -1);
        // On the panel: a picker's list has no panel of its own under its rows.
        painter.fillRect(rect, panel);
        if (selected) fillContinuous(painter, row, rowRadius, color(accent));
        // The menu's own text colour (a destructive item's red), readable where it lies.
        const QColor wanted = selected ? onColor(accent) : item.palette.color(QPalette::WindowText);
        // Contrast is judged against what really lies under the text: the accent in a selected
        // row, the panel in the others. A disabled row is never selected, so its dimming uses the
        // panel alone.
        const QColor surface = selected ? color(accent) : panel;
        const QColor text =
            enabled ? readable(wanted, surface) : dimmedText(wanted, panel, panel, Style::disabledOpacity);

        // The running left edge of what comes next. With the row's highlight at 5 the text starts
        // at 17, after a check mark's room at 29, and after a 16-pixel icon column at 17 + 16 + 8
        // = 41.
        double x = row.left() + textInset;
        const double middle = row.center().y();
        if (item.checkType != QStyleOptionMenuItem::NotCheckable) {
            // The chosen one of a picker's rows is checked; every row keeps the mark's room.
            if (item.checked)
                Symbols::draw(painter, QRectF(row.left() + 6, middle - 7, 14, 14), QStringLiteral("checkmark"),
                              Symbols::side(10), text, SymbolWeight::semibold);
            x = row.left() + checkRoom;
        }
        // A menu keeps its icons' room in every row; a picker's rows have none.
        if (item.maxIconWidth > 0 && (!item.icon.isNull() || !qobject_cast<const QComboBox*>(widget))) {
            if (!item.icon.isNull()) {
                // The icon is drawn at most 16 wide, but `x` moves on by the full column, so
                // labels line up whatever the icons' sizes.
                const int side = std::min(16, item.maxIconWidth);
                const QRect icon(static_cast<int>(x), static_cast<int>(std::round(middle - side / 2.0)), side, side);
                painter.setOpacity(enabled ? 1 : Style::disabledOpacity);
                item.icon.paint(&painter, icon, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
                // Back to full opacity before the text, whose colour is dimmed already; otherwise
                // a disabled label would fade twice.
                painter.setOpacity(1);
            }
            x += item.maxIconWidth + 8;
        }
        QString label = item.text;
        QString shortcut;
        if (const qsizetype tab = label.indexOf(QLatin1Char('\t')); tab >= 0) {
            shortcut = label.mid(tab + 1);
            label.truncate(tab);
        }
        // The text ends 12 pixels before the highlight's edge, or 26 where a submenu's arrow
        // follows.
        const double right = row.right() - textInset - (item.menuItemType == QStyleOptionMenuItem::SubMenu ? 14 : 0);
        painter.setFont(itemFont());
        painter.setPen(text);
        const QFontMetricsF metrics(itemFont());
        const double shortcutWidth = shortcut.isEmpty() ? 0 : metrics.horizontalAdvance(shortcut) + 16;
        // A shortcut wider than the room left would make the width negative; the label then gets
        // none.
        const QRectF textRect(x, row.top(), std::max(0.0, right - x - shortcutWidth), row.height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine,
                         metrics.elidedText(label, Qt::ElideRight, textRect.width(), Qt::TextShowMnemonic));
        if (!shortcut.isEmpty()) {
            // The quieter colour is checked against the panel only, so a selected row, which lies
            // on the accent, uses the label's colour instead.
            const QColor quiet = selected ? text : readable(secondaryText(item.palette), panel);
            painter.setPen(enabled ? quiet : text);
            painter.drawText(QRectF(x, row.top(), right - x, row.height()), Qt::AlignRight | Qt::AlignVCenter,
                             shortcut);
        }
        if (item.menuItemType == QStyleOptionMenuItem::SubMenu)
            Symbols::draw(painter, QRectF(row.right() - textInset - 10, middle - 6, 12, 12),
                          QStringLiteral("chevron.right"), Symbols::side(9), text, SymbolWeight::semibold);
        painter.restore();
    }
};

}  // namespace

QColor menuPanel(const QPalette& palette) {
    // In a dark palette the panel is the window's colour lifted by 8% white, so it stands out from
    // the window; a light one gets plain white whatever its window colour.
    return isDark(palette) ? composite(palette.color(QPalette::Window), withOpacity(QColor(Qt::white), 0.08))
                           : QColor(Qt::white);
}

QColor menuBorder(const QPalette& palette) { return withOpacity(primaryColor(palette), isDark(palette) ? 0.22 : 0.14); }

// Each call makes a new style without a parent, which the caller must own or hand to
// QApplication::setStyle, which takes it over.
QStyle* kitStyle() { return new KitStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

}  // namespace dorovuzeze
