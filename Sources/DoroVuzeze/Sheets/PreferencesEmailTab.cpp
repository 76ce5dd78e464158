// The settings sheet's Email tab: the summary e-mail draft, its validation and saving, the
// Gmail permission and the retry of waiting e-mails.
#include "Sheets/PreferencesTab.hpp"

#include <string>

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/FormRow.hpp"
#include "Kit/FormSection.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/SyncUnit.hpp"
#include "Sheets/AccountPickerRows.hpp"
#include "Sheets/SheetLayout.hpp"

namespace dorovuzeze {

namespace {

// Edits a draft of the e-mail settings that belongs to the view, not to this tab. Each input
// handler copies the draft, changes one field and hands the whole copy to setDraft(), while
// refresh() carries the draft back into the widgets. The handlers listen to signals that only user
// input raises, so the values refresh() writes do not return as edits. Saving is offered when the
// draft differs from the stored settings and passes validation.
constexpr AccentTheme sheetTheme = AccentTheme::blue;
constexpr int summaryLineSpacing = 4;
constexpr const char* permissionCaption =
    "You\u2019ll grant permission to send email. DoroVuzeze does not request access to read your inbox.";
constexpr const char* summaryText =
    "A clear summary after every backup, including no-change runs and failures. Emails wait and retry if your "
    "computer is offline.";

}  // namespace

// Holds widgets only: the draft and the "saved" flag are read from the view, which must outlive
// the tab.
class PreferencesView::EmailTab final : public PreferencesView::Tab {
public:
    explicit EmailTab(PreferencesView& view) : view_(view) {
        QVBoxLayout* layout = scrollingColumn(this, Metrics::Spacing::cards);
        // form() creates the widgets that refresh() dereferences, so it has to run in the
        // constructor, before any refresh.
        layout->addWidget(form());

        auto* saveRow = new QHBoxLayout;
        saveRow->addStretch(1);
        save_ = new TavoButton(QStringLiteral("Save email settings"), ButtonEmphasis::primary, sheetTheme);
        connect(save_, &QAbstractButton::clicked, this, [this] { view_.saveEmail(); });
        saveRow->addWidget(save_);
        layout->addLayout(saveRow);

        auto* summary = new TextLabel(QString::fromUtf8(summaryText), systemFont(Metrics::TextSize::secondary),
                                      Colors::secondary());
        summary->setMaximumLines(0);
        summary->setLineSpacing(summaryLineSpacing);
        layout->addWidget(summary);

        auto* retryRow = new QHBoxLayout;
        retry_ = new TavoButton(QString(), ButtonEmphasis::secondary, sheetTheme);
        connect(retry_, &QAbstractButton::clicked, this, [this] { view_.store_.retryEmails(); });
        retryRow->addWidget(retry_);
        retryRow->addStretch(1);
        layout->addLayout(retryRow);
        layout->addStretch(1);
    }

    void refresh() override {
        const AppStore& store = view_.store_;
        const EmailSettings& draft = view_.email_;
        const auto& accounts = store.configuration().accounts;
        const auto stored = [&store](const std::string& id) { return store.availableCredentials().contains(id); };

        // Row 0 is Off and row 1 is Gmail, as added in form(); the handler there maps them back,
        // so the three places must agree. A provider other than Gmail is shown as Off.
        provider_->setCurrentIndex(draft.provider == EmailProvider::gmail ? 1 : 0);
        const bool gmail = draft.provider == EmailProvider::gmail;
        recipientRow_->setVisible(draft.provider != EmailProvider::disabled);
        // Written only when different, because setText() moves the cursor to the end and clears
        // the undo history. While the user types, the draft already equals the field and the
        // cursor stays where it is.
        if (recipient_->text() != QString::fromStdString(draft.recipient))
            recipient_->setText(QString::fromStdString(draft.recipient));

        setAccountPickerRows(account_, accounts, draft.accountID, 1);
        accountRow_->setVisible(gmail);
        captionRow_->setVisible(gmail);

        // Null when no account has the draft's id; needsPermission is then false and the row stays
        // hidden.
        const GoogleAccount* sender = store.account(draft.accountID);
        // Two cases call for a sign-in: the account was never allowed to send, or it was but its
        // credentials are not stored on this computer.
        const bool needsPermission = sender && (!sender->canSendEmail || !stored(sender->id));
        permissionRow_->setVisible(gmail && needsPermission);
        // Also guards the dereferences of sender below, since needsPermission implies that it is
        // not null.
        if (needsPermission) {
            // A running sign-in takes precedence over both requests. Otherwise a missing
            // permission wins: an account that lacks both the permission and its credentials is
            // asked to allow Gmail, and "Reconnect" is left for missing credentials alone.
            permission_->setText(store.isConnecting()    ? QString::fromUtf8("Waiting for Google\u2026")
                                 : !sender->canSendEmail ? QString::fromUtf8("Allow Gmail to send summaries\u2026")
                                                         : QString::fromUtf8("Reconnect Google account\u2026"));
            permission_->setEnabled(!store.isConnecting());
        }

        // Compared by value, so typing a letter and deleting it again disables saving once more.
        const bool changed = draft != store.configuration().email;
        // error() yields a message when something is wrong, so an empty result means the draft is
        // valid.
        const bool valid = !EmailSettingsValidation::error(draft, accounts, stored);
        save_->setText(view_.saved_ ? QStringLiteral("Saved") : QStringLiteral("Save email settings"));
        save_->setEnabled(changed && valid);

        const int pending = store.pendingEmails();
        // With nothing waiting the button is hidden, so the count of 0 set on the next line is not
        // seen.
        retry_->setVisible(pending > 0);
        retry_->setText(QStringLiteral("Retry %1 queued emails").arg(pending));
    }

private:
    QWidget* form() {
        auto* section = new FormSection;
        provider_ = new PopUpPicker;
        provider_->addItem(QStringLiteral("Off"));
        provider_->addItem(QStringLiteral("Gmail"));
        provider_->setAccessibleName(QStringLiteral("Send summaries with"));
        // activated fires only when the user picks a row; currentIndexChanged would also fire for
        // the setCurrentIndex() in refresh().
        connect(provider_, &QComboBox::activated, this, [this](int row) {
            EmailSettings draft = view_.email_;
            draft.provider = row == 1 ? EmailProvider::gmail : EmailProvider::disabled;
            view_.setDraft(draft);
        });
        section->addRow(QStringLiteral("Send summaries with"), provider_);

        recipient_ = new FormTextField;
        recipient_->setAccessibleName(QStringLiteral("Send to"));
        recipient_->setMaximumWidth(Metrics::Size::formField);
        // textEdited, unlike textChanged, is not emitted by the setText() in refresh(), which
        // would otherwise feed the draft back into itself.
        connect(recipient_, &QLineEdit::textEdited, this, [this](const QString& text) {
            EmailSettings draft = view_.email_;
            draft.recipient = text.toStdString();
            view_.setDraft(draft);
        });
        recipientRow_ = section->addRow(QStringLiteral("Send to"), recipient_);

        account_ = new PopUpPicker;
        account_->addItem(QStringLiteral("Choose an account"), QString());
        account_->setAccessibleName(QStringLiteral("Google account"));
        connect(account_, &QComboBox::activated, this, [this](int row) {
            EmailSettings draft = view_.email_;
            // The id comes from the row's item data, not from its position or title, so rows can
            // be reordered or renamed without changing what is chosen.
            draft.accountID = account_->itemData(row).toString().toStdString();
            view_.setDraft(draft);
        });
        accountRow_ = section->addRow(QStringLiteral("Google account"), account_);

        permission_ = new TavoButton(QString(), ButtonEmphasis::secondary, sheetTheme);
        connect(permission_, &QAbstractButton::clicked, this, [this] {
            // The sender as it is now.
            if (const GoogleAccount* sender = view_.store_.account(view_.email_.accountID))
                view_.store_.connectAccount(true, *sender);
        });
        // The row is kept, not just the button, so that refresh() can hide it as a whole. The same
        // holds for the other rows stored here.
        permissionRow_ = section->addRow(permission_);

        auto* caption = new TextLabel(QString::fromUtf8(permissionCaption), captionFont(), Colors::secondary());
        caption->setMaximumLines(0);
        captionRow_ = section->addRow(caption);
        return section;
    }

    PreferencesView& view_;
    PopUpPicker* provider_ = nullptr;
    FormTextField* recipient_ = nullptr;
    FormRow* recipientRow_ = nullptr;
    PopUpPicker* account_ = nullptr;
    FormRow* accountRow_ = nullptr;
    TavoButton* permission_ = nullptr;
    FormRow* permissionRow_ = nullptr;
    FormRow* captionRow_ = nullptr;
    TavoButton* save_ = nullptr;
    TavoButton* retry_ = nullptr;
};

// No parent is given to the new tab, so its ownership passes to the caller.
PreferencesView::Tab* PreferencesView::makeEmailTab(PreferencesView& view) { return new EmailTab(view); }

}  // namespace dorovuzeze
