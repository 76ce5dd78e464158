#pragma once
// The tile that chooses an accent theme.
#include <QAbstractButton>
#include <QPointer>

#include "Kit/KeyboardFocus.hpp"
#include "Kit/ThemeSelection.hpp"
#include "Model/SyncUnit.hpp"

namespace dorovuzeze {

// A selectable tile for one accent theme: a swatch (with a check mark while selected) and the
// theme's name on a tinted rounded rectangle. Clicking it selects its theme.
class ThemeTile : public QAbstractButton {
    Q_OBJECT
public:
    ThemeTile(AccentTheme theme, ThemeSelection* selection, QWidget* parent = nullptr);
    AccentTheme theme() const { return theme_; }
    bool isSelected() const;
    bool isHovered() const { return hovered_; }
    // The swatch circle in widget coordinates.
    QRectF swatchRect() const;
    // The title as drawn now: whole, or cut with an ellipsis where even drawn tighter it does not fit.
    QString shownTitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void nextCheckState() override;
    void checkStateSet() override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double titleWidth() const;

    AccentTheme theme_;
    KeyboardFocus focus_;
    QPointer<ThemeSelection> selection_;
    bool hovered_ = false;
};

}  // namespace dorovuzeze
