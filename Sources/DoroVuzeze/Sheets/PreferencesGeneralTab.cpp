// The settings sheet's General tab: start at login, the missing-rclone notice, the developer
// connection.
#include "Sheets/PreferencesTab.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/Colors.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/FormRow.hpp"
#include "Kit/FormSection.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Kit/ToggleSwitch.hpp"
#include "Model/SyncUnit.hpp"
#include "Sheets/SheetLayout.hpp"

namespace dorovuzeze {

namespace {

// Lays out the login switch, an optional notice about rclone and the folded developer connection
// in one scrolling column. The constructor builds the sections and keeps pointers to the parts
// that vary; refresh() fills these from the store and hides the rows that do not apply. Switch and
// buttons act on the store directly, without a draft or a save step. Whether the rclone notice
// exists is settled at construction, while everything else that varies follows refresh().
constexpr int noticePadding = 2;
// The developer connection's rows and buttons inside its disclosure.
constexpr int disclosureInset = 4;
// The spacing in pixels between the rows of the developer layout, not a number of rows.
constexpr int developerRows = 2;
constexpr int developerRowPaddingY = 4;
constexpr int developerRowHeight = 30;
// Space kept free at the right of both the value rows and the caption, so that their right edges
// line up.
constexpr int developerTrailing = 8;
constexpr int developerButtonsTop = 8;
constexpr int developerButtonsBottom = 6;
constexpr int developerBottom = 4;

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

}  // namespace

class PreferencesView::GeneralTab final : public PreferencesView::Tab {
public:
    explicit GeneralTab(PreferencesView& view) : view_(view) {
        QVBoxLayout* layout = scrollingColumn(this, Metrics::Spacing::formRows);
        layout->addWidget(loginSection());
        // Asked once, while the tab is built. refresh() does not add or remove this section, so a
        // change in rclone's presence shows only in a newly built tab.
        if (!view_.store_.rclone()) layout->addWidget(rcloneSection());
        layout->addWidget(developerSection());
        layout->addStretch(1);
    }

    // Takes each value from the store anew and sets both states of every row it controls, so it
    // can be repeated in any order of changes.
    void refresh() override {
        const AppStore& store = view_.store_;
        // setChecked() does not emit clicked, so showing the state here does not call setLogin()
        // again.
        login_->setChecked(store.startAtLogin());
        // An installation the desktop cannot start says so, rather than writing an entry that
        // would do nothing.
        const auto& unavailable = store.loginUnavailable();
        // With a reason against starting at login the switch can still be turned off but not on:
        // it stays enabled while the setting is on and is disabled once it is off.
        login_->setEnabled(!unavailable || store.startAtLogin());
        unavailable_->setText(unavailable ? QString::fromStdString(*unavailable) : QString());
        unavailableRow_->setVisible(unavailable.has_value());
        approvalRow_->setVisible(store.loginRequiresApproval());
        const QString project = QString::fromStdString(store.credentialProject());
        project_->setText(project.isEmpty() ? QStringLiteral("Not configured") : project);
        // The full name is offered only when the label cuts it short; otherwise the empty string
        // removes an earlier tooltip.
        project_->setToolTip(project_->isTruncated() ? project_->fullText() : QString());
        const bool imported = store.configuration().usesImportedClient;
        const bool bundled = store.buildHasClient();
        // An imported client takes precedence over a built-in one: with both present the row reads
        // "Imported", and "Built in" appears only when nothing was imported.
        client_->setText(imported  ? QStringLiteral("Imported")
                         : bundled ? QStringLiteral("Built in")
                                   : QStringLiteral("None in this build"));
        // There is no built-in client to return to in a build that has none.
        useBundled_->setVisible(imported && bundled);
        // The caption depends on the build alone. In a build without a client it keeps explaining
        // the user's own client even after one has been imported.
        caption_->setText(QString::fromUtf8(bundled ? clientCaption : ownClientCaption));
    }

    // Each presentation starts with the developer connection folded away.
    void appeared() override { developer_->setExpanded(false); }

private:
    QWidget* loginSection() {
        auto* section = new FormSection;
        login_ = new ToggleSwitch;
        login_->setAccessibleName(QStringLiteral("Start DoroVuzeze at login"));
        // clicked carries the state the switch has after the click, so "on" is the wanted setting,
        // not the old one.
        connect(login_, &QAbstractButton::clicked, this, [this](bool on) {
            view_.store_.setLogin(on);
            // The switch shows what the system reports, also when the change failed.
            login_->setChecked(view_.store_.startAtLogin());
        });
        section->addRow(QStringLiteral("Start DoroVuzeze at login"), login_);
        unavailable_ = new TextLabel(QString(), captionFont(), Colors::secondary());
        unavailable_->setMaximumLines(0);
        unavailableRow_ = section->addRow(unavailable_);
        // Only the row is kept, for its visibility; the label's text is fixed and needs no later
        // access.
        approvalRow_ =
            section->addRow(new TextLabel(QString::fromUtf8(approvalCaption), captionFont(), Colors::secondary()));
        section->setFooter(QString::fromUtf8(closingFooter));
        return section;
    }

    // Keeps no pointers, because nothing in the notice changes after it is built.
    QWidget* rcloneSection() {
        auto* section = new FormSection;
        auto* notice = new QWidget;
        auto* layout = new QVBoxLayout(notice);
        layout->setContentsMargins(0, noticePadding, 0, noticePadding);
        layout->setSpacing(Metrics::Spacing::textLines);
        const ColorRule alert = Colors::fixed(Style::alert());
        layout->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                          QString::fromUtf8("rclone is missing \u2014 backups cannot run"),
                                          systemFont(Metrics::TextSize::body, QFont::Medium), alert));
        auto* install = new TextLabel(QStringLiteral("Install it with your package manager: sudo apt install rclone"),
                                      captionFont(), Colors::secondary());
        install->setMaximumLines(0);
        layout->addWidget(install);
        section->addRow(notice);
        return section;
    }

    // Fills project_, client_, useBundled_, caption_ and developer_, which refresh() and
    // appeared() use without a null check, so the constructor must call it in every case.
    QWidget* developerSection() {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, developerBottom);
        layout->setSpacing(developerRows);
        project_ = new TextLabel(QString(), systemFont(Metrics::TextSize::body), Colors::secondary());
        client_ = new TextLabel(QString(), systemFont(Metrics::TextSize::body), Colors::secondary());
        // The list copies the pointers, so both labels must exist before the loop. std::pair
        // deduces const char* for either title despite their different lengths, which gives the
        // two elements the one type a braced list requires.
        for (const auto& [title, value] :
             {std::pair{"Google Cloud project", project_}, std::pair{"OAuth client", client_}}) {
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto* row = new FormRow(QString::fromUtf8(title), value);
            // Replaces the row's own margins with 0 left, 8 right and 4 above and below. The
            // layout is taken from FormRow, which must have one by then.
            row->layout()->setContentsMargins(0, developerRowPaddingY, developerTrailing, developerRowPaddingY);
            row->setMinimumHeight(developerRowHeight);
            layout->addWidget(row);
        }

        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, developerButtonsTop, 0, developerButtonsBottom);
        buttons->setSpacing(Metrics::Spacing::related);
        auto* import = new TavoButton(QString::fromUtf8("Import Desktop OAuth JSON\u2026"), ButtonEmphasis::secondary,
                                      AccentTheme::blue);
        connect(import, &QAbstractButton::clicked, this, [this] { view_.store_.importClient(); });
        // Created in every build; refresh() shows it only when a client is imported and a built-in
        // one exists to go back to.
        useBundled_ =
            new TavoButton(QStringLiteral("Use the built-in client"), ButtonEmphasis::secondary, AccentTheme::blue);
        connect(useBundled_, &QAbstractButton::clicked, this, [this] { view_.store_.useBundledClient(); });
        buttons->addWidget(import);
        buttons->addWidget(useBundled_);
        buttons->addStretch(1);
        layout->addLayout(buttons);

        caption_ = new TextLabel(QString(), captionFont(), Colors::secondary());
        caption_->setMaximumLines(0);
        caption_->setContentsMargins(0, 0, developerTrailing, 0);
        layout->addWidget(caption_);

        // The rows, buttons and caption sit inside the disclosure, so folding it in appeared()
        // hides them all together.
        developer_ = new DisclosureSection(QStringLiteral("Developer connection"), content);
        developer_->setTheme(AccentTheme::blue);
        auto* section = new FormSection;
        FormRow* row = section->addRow(developer_);
        // Scales a margin of 1 on each side by 4, giving the disclosure an even inset of 4 within
        // its form row.
        row->layout()->setContentsMargins(QMargins(1, 1, 1, 1) * disclosureInset);
        return section;
    }

    // The handlers reach the store through this reference on each click, so the view must outlive
    // the tab.
    PreferencesView& view_;
    ToggleSwitch* login_ = nullptr;
    FormRow* approvalRow_ = nullptr;
    // The label takes the reason text, while the row below it is what gets shown or hidden.
    TextLabel* unavailable_ = nullptr;
    FormRow* unavailableRow_ = nullptr;
    DisclosureSection* developer_ = nullptr;
    TextLabel* project_ = nullptr;
    TextLabel* client_ = nullptr;
    TavoButton* useBundled_ = nullptr;
    TextLabel* caption_ = nullptr;
};

// Hands over a tab without a parent; the caller becomes responsible for it.
PreferencesView::Tab* PreferencesView::makeGeneralTab(PreferencesView& view) { return new GeneralTab(view); }

}  // namespace dorovuzeze
