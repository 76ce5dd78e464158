#pragma once
// One backup's settings sheet.
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include "Model/SyncUnit.hpp"

class QScrollArea;

namespace dorovuzeze {

class AppStore;
class BorderlessButton;
class CoalescedRefresh;
class FormRow;
class FormSection;
class FormTextField;
class PopUpPicker;
class TextLabel;
class ThemeSelection;

// Name, schedule, history, e-mail policy and colour of one backup, tinted in the colour being
// chosen. It edits a copy; Save hands it to the controller, after a confirmation when the
// history would become shorter.
class UnitSettingsView : public QDialog {
    Q_OBJECT
public:
    UnitSettingsView(AppStore& store, const SyncUnit& unit, QWidget* parent = nullptr);

    // The edited copy.
    const SyncUnit& unit() const { return unit_; }
    // The "Shorten backup history?" question while it is open.
    QMessageBox* retentionConfirmation() const { return confirmation_; }
    // The page that holds the form, which scrolls when the sheet would not fit.
    QScrollArea* body() const { return body_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSchedule(FormSection* section);
    void buildHistory(FormSection* section);
    void buildEmail(FormSection* section);
    void buildColor(FormSection* section);
    void refresh();
    void fitHeight();
    void save();
    void confirmRetention();
    void openGlobalEmailSettings();

    AppStore& store_;
    SyncUnit unit_;
    CoalescedRefresh* refresh_;
    ThemeSelection* theme_;
    QWidget* form_ = nullptr;
    QScrollArea* body_ = nullptr;
    FormTextField* name_;
    PopUpPicker* frequency_;
    FormRow* timeRow_;
    PopUpPicker* hour_;
    PopUpPicker* minute_;
    FormRow* dayRow_;
    PopUpPicker* weekday_;
    PopUpPicker* retention_;
    PopUpPicker* policy_;
    TextLabel* policyCaption_;
    BorderlessButton* emailLink_;
    BorderlessButton* save_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace dorovuzeze
