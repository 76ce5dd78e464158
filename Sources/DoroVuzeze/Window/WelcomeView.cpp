// The onboarding pane: connect an account, then create the first backup.
#include "Window/WelcomeView.hpp"

#include <optional>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Symbols.hpp"
#include "Window/AppMark.hpp"
#include "Window/DetailText.hpp"
#include "Window/FittingTitle.hpp"
#include "Window/PaneContent.hpp"
#include "Window/WelcomeNote.hpp"

namespace dorovuzeze {

namespace {

// The onboarding column, top to bottom.
constexpr int eyebrowToMark = 36;
constexpr int markSide = 96;  // the app mark and the connected badge beside it
constexpr int markToTitle = 29;
constexpr int titleToParagraph = 20;
constexpr int paragraphWidth = 520;
constexpr int paragraphLineSpacing = 6;
constexpr int paragraphToNextStep = 26;
constexpr int nextStepToButtons = 14;
constexpr int betweenButtons = 16;
constexpr double mainPaddingX = 12;
constexpr double mainPaddingY = 7;
constexpr int buttonsToCount = 15;
constexpr int countToNotes = 40;
constexpr int betweenNotes = 34;
constexpr double badgeRadius = 26;
constexpr double badgeSymbolSize = 39;

// The mark of a connected user: a check on a faint green square.
class ConnectedBadge : public QWidget {
public:
    explicit ConnectedBadge(QWidget* parent = nullptr) : QWidget(parent) {
        // The same side is passed to AppMark, so swapping badge and mark in refresh() is meant to
        // leave the rows below in place.
        setFixedSize(markSide, markSide);
        // The badge is painted and holds no text, so this name is what a screen reader has to
        // announce.
        setAccessibleName(QStringLiteral("Connected"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        fillContinuous(painter, QRectF(rect()), badgeRadius, withOpacity(Style::success(), 0.08));
        Symbols::draw(painter, QRectF(rect()), QStringLiteral("checkmark.circle.fill"), Symbols::side(badgeSymbolSize),
                      Style::success(), SymbolWeight::light);
    }
};

}  // namespace

// The widgets start without a parent because the column that holds them exists only once
// scrollingPaneContent() has run; the body then hands them to content, which owns them from there
// on. Title, next step, main button and count start with empty text and get their wording from the
// refresh() at the end, so that call has to come after the whole set-up.
WelcomeView::WelcomeView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store), mark_(new AppMark(store, markSide)), badge_(new ConnectedBadge),
      title_(new FittingTitle(
          QString(), systemFont(Metrics::TextSize::welcomeTitle, QFont::Medium, FontDesign::rounded), -1.8, 0.6)),
      paragraph_(detailText(
          QStringLiteral("DoroVuzeze is a specialized software for backing up your Google Drive to hardware you own. "
                         "Every file is protected. Google Docs, Sheets, and Slides are converted to .docx, .xlsx, and "
                         ".pptx so they stay readable without Google."),
          systemFont(Metrics::TextSize::lead), Colors::secondary(), false, nullptr)),
      nextStep_(detailText(QString(), systemFont(Metrics::TextSize::emphasis, QFont::Medium), Colors::primary(), false,
                           nullptr)),
      main_(new TavoButton(QString(), ButtonEmphasis::primary)),
      cancel_(new TavoButton(QStringLiteral("Cancel"), ButtonEmphasis::quiet)),
      count_(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), QString(),
                             systemFont(Metrics::TextSize::secondary), Colors::fixed(Style::success()))) {
    QWidget* content = scrollingPaneContent(this);
    // The cast is unchecked: it relies on scrollingPaneContent() having put a QVBoxLayout on the
    // widget it returns.
    auto* layout = static_cast<QVBoxLayout*>(content->layout());

    layout->addWidget(detailText(QStringLiteral("YOUR FILES, CLOSE TO HOME"),
                                 tracked(systemFont(Metrics::TextSize::eyebrow, QFont::DemiBold), 2),
                                 Colors::secondary(), false, content),
                      0, Qt::AlignLeft);
    // With an Expanding policy, 36 is the preferred height and not a fixed one: the gap grows in a
    // tall window and may shrink in a low one. The spacer above the notes works the same way, so
    // spare height goes to these two gaps while the addSpacing gaps keep their size.
    layout->addSpacerItem(new QSpacerItem(0, eyebrowToMark, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* markRow = new QHBoxLayout;
    // The gap to the title is the row's bottom margin, so it stays the same whether the mark or
    // the badge is showing.
    markRow->setContentsMargins(0, 0, 0, markToTitle);
    markRow->addWidget(mark_);
    markRow->addWidget(badge_);
    markRow->addStretch();
    layout->addLayout(markRow);

    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title_->setCursor(Qt::IBeamCursor);
    title_->setParent(content);
    layout->addWidget(title_);
    layout->addSpacing(titleToParagraph);

    paragraph_->setParent(content);
    paragraph_->setMaximumLines(0);
    paragraph_->setLineSpacing(paragraphLineSpacing);
    paragraph_->setMaximumWidth(paragraphWidth);
    paragraph_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // As wide as it may be, up to its limit, at the leading edge.
    auto* paragraphRow = new QHBoxLayout;
    // Stretch 1 against 0 lets the paragraph take the width first, and the trailing stretch gets
    // only what the maximum leaves over. A row 400 wide gives the paragraph all 400; a row 700
    // wide gives it 520 and leaves 180 empty.
    paragraphRow->addWidget(paragraph_, 1);
    paragraphRow->addStretch(0);
    layout->addLayout(paragraphRow);

    layout->addSpacing(paragraphToNextStep);
    nextStep_->setParent(content);
    layout->addWidget(nextStep_, 0, Qt::AlignLeft);

    layout->addSpacing(nextStepToButtons);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(betweenButtons);
    main_->setParent(content);
    main_->setLabelPadding(QMarginsF(mainPaddingX, mainPaddingY, mainPaddingX, mainPaddingY));
    // The spacing is written straight into the label, so labelChanged() must follow to tell the
    // button about it.
    main_->label().spacing = Metrics::Spacing::buttonSymbol;
    main_->labelChanged();
    connect(main_, &QAbstractButton::clicked, this, &WelcomeView::pressMain);
    cancel_->setParent(content);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { store_.cancelSignIn(); });
    buttons->addWidget(main_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    layout->addLayout(buttons);

    count_->setParent(content);
    count_->textLabel()->setSelectable(true);
    // The gap above the count is its own top margin, not a layout spacing, so it disappears
    // together with the count while no account is connected.
    count_->setContentsMargins(0, buttonsToCount, 0, 0);
    layout->addWidget(count_, 0, Qt::AlignLeft);

    layout->addSpacerItem(new QSpacerItem(0, countToNotes, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* notes = new QHBoxLayout;
    notes->setSpacing(betweenNotes);
    const struct {
        const char* icon;
        const char* title;
        const char* detail;
    } promises[] = {
        {"clock.arrow.circlepath", "History, kept", "Forever by default"},
        {"doc.text", "Real documents", "Word, Excel & PowerPoint"},
        {"lock", "Yours, always", "Read-only access to Drive"},
    };
    for (const auto& promise : promises) {
        auto* note = new WelcomeNote(QString::fromUtf8(promise.icon), QString::fromUtf8(promise.title),
                                     QString::fromUtf8(promise.detail), content);
        // The content widget owns the note; notes_ only keeps the pointer for notes(), in display
        // order.
        notes_.push_back(note);
        notes->addWidget(note, 0, Qt::AlignTop);
    }
    notes->addStretch();
    layout->addLayout(notes);

    mark_->setParent(content);
    badge_->setParent(content);

    // Changes of the store reach refresh() through refresh_, whose callback it is. The direct call
    // below gives the widgets their first texts and visibility without waiting for a change.
    connect(&store_, &AppStore::changed, refresh_, &CoalescedRefresh::request);
    refresh();
}

// Everything shown is worked out anew from the store, with no state kept here, so it may run at
// any time and any number of times. Two independent facts decide it: whether an account exists and
// whether a sign-in is running. With one account and a second sign-in under way, the title still
// says connected while the main button waits.
void WelcomeView::refresh() {
    const std::size_t accounts = store_.configuration().accounts.size();
    const bool connected = accounts > 0;
    const bool waiting = store_.isConnecting();

    mark_->setVisible(!connected);
    badge_->setVisible(connected);
    title_->setText(connected ? QStringLiteral("You are connected!") : QStringLiteral("Welcome to DoroVuzeze"));
    paragraph_->setVisible(!connected);
    nextStep_->setText(connected ? QStringLiteral("Next, create your first backup.")
                                 : QStringLiteral("Start by connecting your Google Drive account."));

    // A running sign-in takes precedence over the connected state. Both branches set text and
    // symbol, since the button keeps whatever the previous refresh gave it.
    if (waiting) {
        main_->setText(QStringLiteral("Waiting for Google…"));
        main_->setTrailingSymbol(QString());
    } else {
        main_->setText(connected ? QStringLiteral("Create your first backup")
                                 : QStringLiteral("Connect Google account"));
        main_->setTrailingSymbol(QStringLiteral("arrow.right"));
    }
    main_->setBusy(waiting);
    // While waiting, the main button cannot be pressed and Cancel appears beside it as the way
    // out; both return to normal on the refresh after the sign-in ends.
    main_->setEnabled(!waiting);
    cancel_->setVisible(waiting);

    count_->setVisible(connected);
    // One account reads "1 Google account connected", two read "2 Google accounts connected". Zero
    // would take the plural too, but the label is hidden then.
    count_->setText(QString::number(accounts) + QStringLiteral(" Google account") +
                    (accounts == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" connected"));
}

// The action is chosen from the store at the moment of the click, not from the button's text,
// which shows the state of the last refresh and may be older.
void WelcomeView::pressMain() {
    // The button is disabled only when refresh() runs, so this also stops a click that arrives
    // between the start of a sign-in and that refresh.
    if (store_.isConnecting()) return;
    if (store_.configuration().accounts.empty())
        store_.connectAccount(true, std::nullopt);
    else
        store_.setShowNewUnit(true);
}

}  // namespace dorovuzeze
