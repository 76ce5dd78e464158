// The settings sheet: its frame (header, tab switcher, tab container, error line) and the
// General tab (start at login, the missing-rclone notice, the developer connection).
#include <algorithm>

#include <QHBoxLayout>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "SetupViews.hpp"

namespace dorovuzeze {

namespace {

// Shows the app's settings in a window-modal sheet with three stacked tabs and passes the user's
// changes to the store. Controls call the store; its changed signal goes to refresh_, whose
// callback runs refresh(), and that reads the tab index, the tabs' contents and the error line
// afresh. The e-mail draft is the exception: email_ is copied from the store when the sheet comes
// on screen, edited through setDraft() and written back by saveEmail(). The tabs share the sheet's
// store and draft and keep a reference to the sheet.
constexpr const char* closingFooter =
    "Closing the window keeps backups running in the tray. Quitting the app pauses scheduled backups until it "
    "opens again.";
constexpr const char* approvalCaption = "Approve DoroVuzeze in the system settings for apps that start at login.";
constexpr const char* clientCaption =
    "DoroVuzeze ships with its own Google OAuth client. Import one only to sign in through your own Cloud "
    "project. Tokens stay securely on this computer.";
// A build without a client of its own signs in only with the user's.
constexpr const char* ownClientCaption =
    "This build of DoroVuzeze includes no Google OAuth client, so you bring your own: import the JSON file of an "
    "OAuth client of type \u201cDesktop app\u201d from your own Google Cloud project. Tokens stay securely on this "
    "computer.";

// The tab a settingsTab value shows: General, Accounts, and Email for every other value.
int pageOf(int tab) { return tab == 0 || tab == 1 ? tab : 2; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// General

class PreferencesView::GeneralTab final : public PreferencesView::Tab {
public:
    // The section builders also fill the widget pointers that refresh() and appeared() use without
    // a check, so the login and developer sections must be built here, whatever the state of the
    // store.
    explicit GeneralTab(PreferencesView& view) : view_(view) {
        QVBoxLayout* layout = scrollingColumn(this, 18);
        layout->addWidget(loginSection());
        // Decided once, at construction: refresh() neither adds nor removes this notice.
        if (!view_.store_.rclone()) layout->addWidget(rcloneSection());
        layout->addWidget(developerSection());
        // Takes the spare height, so the sections stay together at the top of the page.
        layout->addStretch(1);
    }

    // Sets the widgets from the store alone. setChecked() does not emit clicked(), the signal the
    // switch's handler listens to, so a refresh cannot write the login setting back.
    void refresh() override {
        const AppStore& store = view_.store_;
        login_->setChecked(store.startAtLogin());
        // An installation the desktop cannot start says so, rather than writing an entry that
        // would do nothing.
        const auto& unavailable = store.loginUnavailable();
        // A switch that is on stays usable even where login start is unavailable, so the user can
        // still turn it off. Unavailable and off is the one case that disables it.
        login_->setEnabled(!unavailable || store.startAtLogin());
        unavailable_->setText(unavailable ? QString::fromStdString(*unavailable) : QString());
        unavailableRow_->setVisible(unavailable.has_value());
        approvalRow_->setVisible(store.loginRequiresApproval());
        const QString project = QString::fromStdString(store.credentialProject());
        project_->setText(project.isEmpty() ? QStringLiteral("Not configured") : project);
        // Asked after setText(), because the answer concerns the text now shown. A name that fits
        // gets an empty tooltip, which also clears the one left by a longer name.
        project_->setToolTip(project_->isTruncated() ? project_->fullText() : QString());
        const bool imported = store.configuration().usesImportedClient;
        const bool bundled = store.buildHasClient();
        // An imported client wins over the built-in one. Imported and bundled reads "Imported" and
        // offers the way back; imported without a bundled client reads the same, but the button
        // below stays hidden.
        client_->setText(imported  ? QStringLiteral("Imported")
                         : bundled ? QStringLiteral("Built in")
                                   : QStringLiteral("None in this build"));
        // There is no built-in client to return to in a build that has none.
        useBundled_->setVisible(imported && bundled);
        // Depends on the build alone: importing a client does not change the caption.
        caption_->setText(QString::fromUtf8(bundled ? clientCaption : ownClientCaption));
    }

    // Each presentation starts with the developer connection folded away.
    void appeared() override { developer_->setExpanded(false); }

private:
    QWidget* loginSection() {
        auto* section = new FormSection;
        login_ = new ToggleSwitch;
        login_->setAccessibleName(QStringLiteral("Start DoroVuzeze at login"));
        // clicked() comes from the user's action and not from setChecked(), so putting the switch
        // back below does not call setLogin() a second time.
        connect(login_, &QAbstractButton::clicked, this, [this](bool on) {
            view_.store_.setLogin(on);
            // The switch shows what the system reports, also when the change failed.
            login_->setChecked(view_.store_.startAtLogin());
        });
        section->addRow(QStringLiteral("Start DoroVuzeze at login"), login_);
        unavailable_ = new TextLabel(QString(), captionFont(), Colors::secondary());
        unavailable_->setMaximumLines(0);
        // The row is kept as well as its label: refresh() changes the label's text but hides the
        // whole row, so no empty row remains when there is nothing to report.
        unavailableRow_ = section->addRow(unavailable_);
        approvalRow_ = section->addRow(new TextLabel(QString::fromUtf8(approvalCaption), captionFont(), Colors::secondary()));
        section->setFooter(QString::fromUtf8(closingFooter));
        return section;
    }

    // Fixed text only, so no pointer is kept for refresh().
    QWidget* rcloneSection() {
        auto* section = new FormSection;
        auto* notice = new QWidget;
        auto* layout = new QVBoxLayout(notice);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(5);
        const ColorRule alert = Colors::fixed(Style::alert());
        layout->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                          QString::fromUtf8("rclone is missing \u2014 backups cannot run"),
                                          systemFont(13, QFont::Medium), alert));
        auto* install = new TextLabel(QStringLiteral("Install it with your package manager: sudo apt install rclone"),
                                      captionFont(), Colors::secondary());
        install->setMaximumLines(0);
        layout->addWidget(install);
        section->addRow(notice);
        return section;
    }

    // Builds the folded content first and hands it to the disclosure section at the end. The value
    // labels and the caption start empty; refresh() fills them.
    QWidget* developerSection() {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 4);
        layout->setSpacing(2);
        project_ = new TextLabel(QString(), systemFont(13), Colors::secondary());
        client_ = new TextLabel(QString(), systemFont(13), Colors::secondary());
        // Both pairs deduce to a const char* and a TextLabel*. The braced list needs that one
        // common type, so a value of another widget type would not compile here.
        for (const auto& [title, value] : {std::pair{"Google Cloud project", project_}, std::pair{"OAuth client", client_}}) {
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto* row = new FormRow(QString::fromUtf8(title), value);
            // The right margin of 8 matches the caption's below, so values and caption end on the
            // same edge.
            row->layout()->setContentsMargins(0, 4, 8, 4);
            row->setMinimumHeight(30);
            layout->addWidget(row);
        }

        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 8, 0, 6);
        buttons->setSpacing(8);
        auto* import = new TavoButton(QString::fromUtf8("Import Desktop OAuth JSON\u2026"), ButtonEmphasis::secondary,
                                      AccentTheme::blue);
        // Neither button touches the labels itself; what they show is read from the store in
        // refresh().
        connect(import, &QAbstractButton::clicked, this, [this] { view_.store_.importClient(); });
        useBundled_ = new TavoButton(QStringLiteral("Use the built-in client"), ButtonEmphasis::secondary, AccentTheme::blue);
        connect(useBundled_, &QAbstractButton::clicked, this, [this] { view_.store_.useBundledClient(); });
        buttons->addWidget(import);
        buttons->addWidget(useBundled_);
        buttons->addStretch(1);
        layout->addLayout(buttons);

        caption_ = new TextLabel(QString(), captionFont(), Colors::secondary());
        caption_->setMaximumLines(0);
        caption_->setContentsMargins(0, 0, 8, 0);
        layout->addWidget(caption_);

        developer_ = new DisclosureSection(QStringLiteral("Developer connection"), content);
        developer_->setTheme(AccentTheme::blue);
        auto* section = new FormSection;
        FormRow* row = section->addRow(developer_);
        row->layout()->setContentsMargins(4, 4, 4, 4);
        return section;
    }

    // The tab has no store of its own. As a nested class it may read the sheet's private store_
    // through this reference.
    PreferencesView& view_;
    ToggleSwitch* login_ = nullptr;
    FormRow* approvalRow_ = nullptr;
    TextLabel* unavailable_ = nullptr;
    FormRow* unavailableRow_ = nullptr;
    DisclosureSection* developer_ = nullptr;
    TextLabel* project_ = nullptr;
    TextLabel* client_ = nullptr;
    TavoButton* useBundled_ = nullptr;
    TextLabel* caption_ = nullptr;
};

// GeneralTab is defined only in this source file, so the sheet creates it through this function.
// The tab is returned without a parent; container_ takes ownership when the page is added.
PreferencesView::Tab* PreferencesView::makeGeneralTab(PreferencesView& view) { return new GeneralTab(view); }

// ---------------------------------------------------------------------------------------------
// The frame

PreferencesView::PreferencesView(AppStore& store, QWidget* parent)
    : QDialog(parent), store_(store), refresh_(new CoalescedRefresh(this, [this] { refresh(); })) {
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(610, 590);  // its tabs scroll; showEvent keeps it within the window it opens over
    // Always blue, whatever the selected backup's colour.
    setEnvironmentAccent(this, AccentTheme::blue);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->addWidget(new TextLabel(QStringLiteral("Settings"), systemFont(24, QFont::Medium, FontDesign::rounded)));
    header->addStretch(1);
    auto* done = new TavoButton(QStringLiteral("Done"), ButtonEmphasis::secondary, AccentTheme::blue);
    // Escape closes the sheet as Done does (the dialog's own cancel key).
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    layout->addLayout(header);

    tabs_ = new SegmentedControl({QStringLiteral("General"), QStringLiteral("Accounts"), QStringLiteral("Email")});
    tabs_->setAccessibleName(QStringLiteral("Settings section"));
    // The click only records the tab in the store. The page itself turns in refresh(), so a tab
    // chosen elsewhere through the store takes the same path.
    connect(tabs_, &SegmentedControl::activated, this, [this](int tab) { store_.setSettingsTab(tab); });
    layout->addWidget(tabs_);

    container_ = new QStackedWidget;
    general_ = makeGeneralTab(*this);
    accounts_ = makeAccountsTab(*this);
    notifications_ = makeEmailTab(*this);
    // The order sets the page numbers that pageOf() returns: 0 General, 1 Accounts, 2 Email.
    // Adding the tabs in another order would show the wrong page.
    for (Tab* tab : {general_, accounts_, notifications_}) container_->addWidget(tab);
    layout->addWidget(container_, 1);

    errorLine_ = new TextLabel(QString(), systemFont(12), [](const QPalette& palette) { return systemOrange(palette); });
    errorLine_->setMaximumLines(0);
    errorLine_->hide();
    layout->addWidget(errorLine_);

    // Reaches just the labels that exist at this moment, so it must follow the building of the
    // tabs and the error line. A label made later has to be made selectable by its maker.
    makeTextSelectable(this);
    connect(&store_, &AppStore::changed, refresh_, &CoalescedRefresh::request);
    // Fills the widgets before the first show. onScreen_ is still false, so the sender check is
    // skipped and the draft stays untouched.
    refresh();
    orderTabsByReading(this);
}

PreferencesView::~PreferencesView() = default;

void PreferencesView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Clamps the height between 360 and the window's limit: a limit of 500 gives 500, a limit of
    // 300 gives 360, and 590 or more leaves the fixed size alone.
    if (const int limit = sheetHeightLimit(this); limit < 590) setFixedHeight(std::max(limit, 360));
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns. Loading the draft again then would discard unsaved edits.
    if (event->spontaneous() || onScreen_) return;
    // Coming on screen: the draft is the stored settings; the follow-up watches from here on.
    onScreen_ = true;
    email_ = store_.configuration().email;
    // Must match the draft before refresh() runs below; an older value would look like a new
    // sender and send it through setDraft().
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
            // Noted before setDraft(), which calls refresh() again: the second pass finds both
            // equal and goes on to the widgets. Without this the two would call each other
            // endlessly.
            seenSender_ = sender;
            // A sender that was cleared is noted, but the draft keeps its own. With a new one, "a"
            // becoming "b", only accountID changes and the other edits in the draft survive.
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
    // Hidden pages are refreshed too, so turning to one shows current values at once.
    for (Tab* page : {general_, accounts_, notifications_}) page->refresh();
    errorLine_->setText(error_ ? QString::fromStdString(*error_) : QString());
    errorLine_->setVisible(error_.has_value());
}

// Refreshes even when the draft is unchanged; refresh() relies on that when it returns early after
// calling this.
void PreferencesView::setDraft(const EmailSettings& draft) {
    if (draft != email_) {
        email_ = draft;
        // Only the Email tab watches the draft: a change while another tab shows keeps "Saved".
        if (container_->currentWidget() == notifications_) saved_ = false;
    }
    refresh();
}

// A failed save leaves the draft and saved_ as they were and shows the reason in the error line,
// which sits below the tabs and stays until a later save succeeds.
void PreferencesView::saveEmail() {
    try {
        store_.saveEmail(email_);
        error_.reset();
        saved_ = true;
    } catch (const std::exception& failure) {
        error_ = describe(failure);
    }
    // After a save that stored a new sender, refresh() calls setDraft() with the sender the draft
    // already has. Nothing differs, so saved_ stays true.
    refresh();
}

}  // namespace dorovuzeze
