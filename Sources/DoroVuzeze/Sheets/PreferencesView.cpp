// The settings sheet's frame: header, tab switcher, tab container, error line.
#include "Sheets/PreferencesView.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/CoalescedRefresh.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/SegmentedControl.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Sheets/PreferencesTab.hpp"
#include "Sheets/SheetLayout.hpp"

namespace dorovuzeze {

namespace {

constexpr int sheetWidth = 610;
constexpr int sheetHeight = 590;
constexpr int shortestSheetHeight = 360;

// The tab a settingsTab value shows: General, Accounts, and Email for every other value.
int pageOf(int tab) { return tab == 0 || tab == 1 ? tab : 2; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The frame

PreferencesView::PreferencesView(AppStore& store, QWidget* parent)
    : QDialog(parent), store_(store), refresh_(new CoalescedRefresh(this, [this] { refresh(); })) {
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);  // its tabs scroll; showEvent keeps it within the window it opens over
    // Always blue, whatever the selected backup's colour.
    setEnvironmentAccent(this, AccentTheme::blue);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(QMargins(1, 1, 1, 1) * Metrics::Inset::settingsSheet);
    layout->setSpacing(Metrics::Spacing::formRows);

    auto* header = new QHBoxLayout;
    header->addWidget(new TextLabel(QStringLiteral("Settings"),
                                    systemFont(Metrics::TextSize::settingsTitle, QFont::Medium, FontDesign::rounded)));
    header->addStretch(1);
    auto* done = new TavoButton(QStringLiteral("Done"), ButtonEmphasis::secondary, AccentTheme::blue);
    // Escape closes the sheet as Done does (the dialog's own cancel key).
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    layout->addLayout(header);

    tabs_ = new SegmentedControl({QStringLiteral("General"), QStringLiteral("Accounts"), QStringLiteral("Email")});
    tabs_->setAccessibleName(QStringLiteral("Settings section"));
    connect(tabs_, &SegmentedControl::activated, this, [this](int tab) { store_.setSettingsTab(tab); });
    layout->addWidget(tabs_);

    container_ = new QStackedWidget;
    general_ = makeGeneralTab(*this);
    accounts_ = makeAccountsTab(*this);
    notifications_ = makeEmailTab(*this);
    for (Tab* tab : {general_, accounts_, notifications_}) container_->addWidget(tab);
    layout->addWidget(container_, 1);

    errorLine_ = new TextLabel(QString(), systemFont(Metrics::TextSize::secondary), Colors::orange());
    errorLine_->setMaximumLines(0);
    errorLine_->hide();
    layout->addWidget(errorLine_);

    makeTextSelectable(this);
    connect(&store_, &AppStore::changed, refresh_, &CoalescedRefresh::request);
    refresh();
    orderTabsByReading(this);
}

PreferencesView::~PreferencesView() = default;

void PreferencesView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const int limit = sheetHeightLimit(this); limit < sheetHeight)
        setFixedHeight(std::max(limit, shortestSheetHeight));
    if (event->spontaneous() || onScreen_) return;
    // Coming on screen: the draft is the stored settings; the follow-up watches from here on.
    onScreen_ = true;
    email_ = store_.configuration().email;
    seenSender_ = email_.accountID;
    for (Tab* page : {general_, accounts_, notifications_}) page->appeared();
    refresh();
    // The keyboard starts at the tab switcher, not on "Done".
    tabs_->setFocus(Qt::OtherFocusReason);
}

void PreferencesView::refresh() {
    if (onScreen_) {
        // A new stored sender (a sign-in that granted Gmail, a save) becomes the draft's sender.
        const std::string& sender = store_.configuration().email.accountID;
        if (sender != seenSender_) {
            seenSender_ = sender;
            if (!sender.empty()) {
                EmailSettings draft = email_;
                draft.accountID = sender;
                setDraft(draft);
                return;  // setDraft refreshed
            }
        }
    }
    const int tab = store_.settingsTab();
    tabs_->setSelectedIndex(tab);
    container_->setCurrentIndex(pageOf(tab));
    for (Tab* page : {general_, accounts_, notifications_}) page->refresh();
    errorLine_->setText(error_ ? QString::fromStdString(*error_) : QString());
    errorLine_->setVisible(error_.has_value());
}

void PreferencesView::setDraft(const EmailSettings& draft) {
    if (draft != email_) {
        email_ = draft;
        // Only the Email tab watches the draft: a change while another tab shows keeps "Saved".
        if (container_->currentWidget() == notifications_) saved_ = false;
    }
    refresh();
}

void PreferencesView::saveEmail() {
    try {
        store_.saveEmail(email_);
        error_.reset();
        saved_ = true;
    } catch (const std::exception& failure) {
        error_ = describe(failure);
    }
    refresh();
}

}  // namespace dorovuzeze
