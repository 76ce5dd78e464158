#pragma once
// The text field of forms.
#include <QLineEdit>

namespace dorovuzeze {

// A single-line text field: a rounded field on the control background, outlined in the accent
// while it has focus.
class FormTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit FormTextField(const QString& text = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace dorovuzeze
