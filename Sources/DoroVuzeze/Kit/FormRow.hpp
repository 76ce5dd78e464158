#pragma once
// A row of a grouped form.
#include <QWidget>

namespace dorovuzeze {

class TextLabel;

// One row of a grouped form: a label on the leading side and a control on the trailing side,
// or one widget that fills the row.
class FormRow : public QWidget {
    Q_OBJECT
public:
    FormRow(const QString& label, QWidget* control, QWidget* parent = nullptr);
    explicit FormRow(QWidget* content, QWidget* parent = nullptr);

    // Nothing for a row that one widget fills.
    TextLabel* label() const { return label_; }
    QWidget* control() const { return control_; }

private:
    TextLabel* label_ = nullptr;
    QWidget* control_;
};

}  // namespace dorovuzeze
