#pragma once
// The borderless button.
#include <QPushButton>
#include <QSizeF>

#include "Kit/ButtonLabel.hpp"
#include "Kit/Colors.hpp"
#include "Kit/KeyboardFocus.hpp"

namespace dorovuzeze {

// A borderless button: its label alone (symbol and/or text) in the tint colour or a colour
// rule, dimmed while disabled; decorate it with SubtleNativeHover or MenuHoverSurface. With a
// menu (setMenu) it opens the menu and draws no indicator.
class BorderlessButton : public QPushButton {
    Q_OBJECT
public:
    explicit BorderlessButton(const QString& text = {}, QWidget* parent = nullptr);

    ButtonLabel& label() { return syncedLabel(); }
    void labelChanged();
    void setSymbol(const QString& symbol);
    // No rule: the environment accent's ink over this palette (the platform tints borderless
    // buttons).
    void setForeground(ColorRule rule);
    // A frame the whole of which takes clicks and hover (e.g. 40 by 40).
    void setFrameSize(const QSizeF& size);

    QColor foreground() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    ButtonLabel& syncedLabel() const;

    mutable ButtonLabel label_;  // its text is always the button's text()
    KeyboardFocus focus_;
    ColorRule foreground_;
    QSizeF frame_;
};

}  // namespace dorovuzeze
