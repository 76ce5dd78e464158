#pragma once
// A section of a grouped form.
#include <QColor>
#include <QString>
#include <QWidget>

class QPalette;

namespace dorovuzeze {

class FormRow;
class TextLabel;

// A section of a grouped form: its rows in a continuous rounded box, separated by hairlines,
// with an optional header above and footer below. Hidden rows take neither room nor hairline.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);

    FormRow* addRow(const QString& label, QWidget* control);
    FormRow* addRow(QWidget* content);
    void setFooter(const QString& text);
    TextLabel* headerLabel() const { return header_; }
    TextLabel* footerLabel() const { return footer_; }
    // The box around the rows, in this widget's coordinates.
    QRect boxRect() const;

    // The fill and outline of the box over a window of this palette.
    static QColor boxFill(const QPalette& palette);
    static QColor boxBorder(const QPalette& palette);

private:
    class Box;
    FormRow* add(FormRow* row);

    TextLabel* header_;
    Box* box_;
    TextLabel* footer_;
};

}  // namespace dorovuzeze
