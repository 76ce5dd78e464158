#pragma once
// The hairline separator.
#include <QWidget>

#include "Kit/Colors.hpp"

namespace dorovuzeze {

// The platform's hairline separator between sections, horizontal or vertical, in the separator
// colour unless given another.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    // The separator colour of the appearance.
    static QColor color(const QPalette& palette);
    void setColor(ColorRule color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
    ColorRule color_;
};

}  // namespace dorovuzeze
