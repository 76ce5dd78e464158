#pragma once
// A line of figures.
#include <QWidget>

#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"

namespace dorovuzeze {

// One line of text whose digits all take the same width, so figures side by side or changing
// keep their places.
class TabularText : public QWidget {
    Q_OBJECT
public:
    explicit TabularText(const QString& text = {}, QFont font = systemFont(13), ColorRule color = Colors::primary(),
                         QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(ColorRule color);
    void setAlignment(Qt::Alignment alignment);
    QColor shownColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    ColorRule color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace dorovuzeze
