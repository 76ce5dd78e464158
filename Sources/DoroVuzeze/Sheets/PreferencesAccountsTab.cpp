// The settings sheet's Accounts tab: a card per connected Google account with its actions,
// and the connect row.
#include "Sheets/PreferencesTab.hpp"

#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Kit/ActionMenu.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/SyncUnit.hpp"
#include "Sheets/SheetLayout.hpp"

namespace dorovuzeze {

namespace {

// Shows the connected accounts as a scrolling list of cards above a row for connecting another
// one. The constructor builds the fixed widgets once; refresh() then reads the store and pushes
// its values into them, adding or dropping cards as the account list grows or shrinks. A card
// remembers only the id of its account and looks the account up again when a menu action runs.
// Clicks call the store and leave the widgets as they are, so a new state appears with the next
// refresh(). While a sign-in runs, the card menus and the connect button are disabled and Cancel
// is shown.
constexpr AccentTheme sheetTheme = AccentTheme::blue;
constexpr int introTop = 10;
constexpr int introToCards = 16;
constexpr int avatarSide = 40;
constexpr double cardRadius = 12;

// The first character of a name (as the reader sees it), upper-cased.
QString initialOf(const QString& name) {
    // An account without a name gets a null string, and its avatar is then a bare disc.
    if (name.isEmpty()) return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // A visible character can span several QChars: for "e" followed by a combining accent the
    // boundary is 2, so left(2) keeps the accent. Cutting at 1 would also split a surrogate pair.
    const qsizetype end = graphemes.toNextBoundary();
    // toNextBoundary() gives -1 when it finds no boundary, hence the fallback to one QChar.
    // Upper-casing may lengthen the text, as "ß" becomes "SS".
    return name.left(end > 0 ? end : 1).toUpper();
}

// The round initial of an account.
class Avatar final : public QWidget {
public:
    explicit Avatar(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(avatarSide, avatarSide); }
    void setInitial(const QString& initial) {
        // Each refresh() sends the initial again, so an unchanged one must not cause a repaint.
        if (initial_ == initial) return;
        initial_ = initial;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // At an opacity of 0.1 most of the card shows through the disc, which matters for the text
        // colour chosen below.
        const QColor disc = withOpacity(color(sheetTheme), 0.1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(rect()));
        const QFont font = systemFont(Metrics::TextSize::sectionTitle, QFont::Medium, FontDesign::rounded);
        painter.setFont(font);
        // The contrast is measured against what is really behind the letter: the backdrop with the
        // translucent disc laid over it. Measuring against the disc colour alone would judge a
        // much stronger blue than the one on screen. The font is passed in because the required
        // minimum depends on it.
        painter.setPen(
            readable(ink(sheetTheme, palette()), composite(backdrop(this), disc), Contrast::minimumFor(font)));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, initial_);
    }

private:
    QString initial_;
};

// One account: avatar, name, address, what it is used for, and its actions menu.
class AccountCard final : public QWidget {
public:
    AccountCard(AppStore& store, QWidget* parent = nullptr) : QWidget(parent), store_(store) {
        setObjectName(QStringLiteral("accountCard"));
        // Names the same palette colour that paintEvent() fills the card with; if one changes, the
        // other has to follow.
        setSurface(this, [](const QWidget& card) { return card.palette().color(QPalette::Base); });
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(QMargins(1, 1, 1, 1) * Metrics::Inset::card);
        layout->setSpacing(Metrics::Spacing::iconToText);
        avatar_ = new Avatar;
        layout->addWidget(avatar_, 0, Qt::AlignVCenter);

        auto* text = new QVBoxLayout;
        text->setSpacing(Metrics::Spacing::textLinesTight);
        name_ = new TextLabel(QString(), systemFont(Metrics::TextSize::body, QFont::Medium));
        email_ = new TextLabel(QString(), systemFont(Metrics::TextSize::caption), Colors::secondary());
        const ColorRule blueInk = [](const QPalette& palette) { return ink(sheetTheme, palette); };
        uses_ = new TextLabel(QString(), systemFont(Metrics::TextSize::eyebrow), blueInk);
        reconnect_ = new TextLabel(QStringLiteral("Reconnect required"), systemFont(Metrics::TextSize::eyebrow),
                                   Colors::orange());
        for (TextLabel* label : {name_, email_, uses_, reconnect_}) {
            label->setSelectable(true);
            text->addWidget(label);
        }
        layout->addLayout(text, 1);

        menuButton_ = new BorderlessButton;
        menuButton_->label().font = systemFont(Metrics::TextSize::lead);
        menuButton_->setSymbol(QStringLiteral("ellipsis"));
        menuButton_->setFrameSize(QSizeF(Metrics::Size::menuButtonWidth, Metrics::Size::menuButtonHeight));
        menuButton_->setAccessibleName(QStringLiteral("Account actions"));
        MenuHoverSurface::apply(menuButton_, sheetTheme);
        menu_ = new ActionMenu(menuButton_);
        connect(menu_->addAction(QStringLiteral("Reconnect account")), &QAction::triggered, this,
                [this] { reconnect(); });
        // Runs the same call as the entry above; only the wording differs.
        connect(menu_->addAction(QString::fromUtf8("Enable Gmail sending\u2026")), &QAction::triggered, this,
                [this] { reconnect(); });
        menu_->addSeparator();
        QAction* disconnect = menu_->addAction(QStringLiteral("Disconnect"));
        ActionMenu::markDestructive(disconnect);
        // The account is looked up by id at the moment of the click, and a null result, when it is
        // no longer in the list, makes the action do nothing.
        connect(disconnect, &QAction::triggered, this, [this] {
            if (const GoogleAccount* account = store_.account(id_)) store_.removeAccount(*account);
        });
        menuButton_->setMenu(menu_);
        layout->addWidget(menuButton_, 0, Qt::AlignVCenter);
    }

    // Shows one account, possibly a different one from the last call, since cards are reused.
    // Every label, the tooltip and the enabled state are therefore set each time, so that nothing
    // of the previous account stays behind. Menu actions follow id_, which is replaced here too.
    void present(const GoogleAccount& account, bool tokensStored, bool connecting) {
        id_ = account.id;
        const QString name = QString::fromStdString(account.name);
        avatar_->setInitial(initialOf(name));
        name_->setText(name);
        email_->setText(QString::fromStdString(account.email));
        // The tooltip appears only when the address is cut off. It is asked for after setText(),
        // as the answer concerns the new text, and the empty string clears the tooltip of an
        // earlier address.
        email_->setToolTip(email_->isTruncated() ? email_->fullText() : QString());
        uses_->setText(account.canSendEmail ? QString::fromUtf8("Drive backup \u00b7 Gmail sending")
                                            : QStringLiteral("Drive backup"));
        reconnect_->setVisible(!tokensStored);
        menuButton_->setEnabled(!connecting);
    }

    ActionMenu* menu() const { return menu_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The platform's control background: white in light appearance.
        fillContinuous(painter, QRectF(rect()), cardRadius, palette().color(QPalette::Base));
    }

private:
    // The card's account, found again now: the list may have changed since the menu opened.
    void reconnect() {
        if (const GoogleAccount* account = store_.account(id_)) store_.connectAccount(true, *account);
    }

    // Held by reference, so the store must outlive the card.
    AppStore& store_;
    // Empty until the first present(), which must come before the menu can act on an account.
    std::string id_;
    Avatar* avatar_;
    TextLabel* name_;
    TextLabel* email_;
    TextLabel* uses_;
    TextLabel* reconnect_;
    BorderlessButton* menuButton_;
    ActionMenu* menu_;
};

}  // namespace

// Being nested in PreferencesView, the tab may use the view's private members such as store_. It
// keeps a reference to the view and must not outlive it.
class PreferencesView::AccountsTab final : public PreferencesView::Tab {
public:
    explicit AccountsTab(PreferencesView& view) : view_(view) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(introToCards);

        auto* intro = new TextLabel(QStringLiteral("Connect the accounts you want to protect."),
                                    systemFont(Metrics::TextSize::body), Colors::secondary());
        intro->setContentsMargins(0, introTop, 0, 0);
        layout->addWidget(intro);

        auto* list = new QWidget;
        cards_ = new QVBoxLayout(list);
        cards_->setContentsMargins(0, 0, 0, 0);
        cards_->setSpacing(Metrics::Spacing::cards);
        // The stretch stays the last item of the layout and pushes the cards to the top when they
        // do not fill the page.
        cards_->addStretch(1);
        QScrollArea* scroller = scrollingPage(list, this);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        layout->addWidget(scroller, 1);

        auto* connectRow = new QHBoxLayout;
        connect_ = new TavoButton(QStringLiteral("Connect Google account"), ButtonEmphasis::primary, sheetTheme);
        // std::nullopt names no account, unlike a card's reconnect(), which passes the one it
        // shows.
        QObject::connect(connect_, &QAbstractButton::clicked, this,
                         [this] { view_.store_.connectAccount(true, std::nullopt); });
        cancel_ = new TavoButton(QStringLiteral("Cancel"), ButtonEmphasis::secondary, sheetTheme);
        QObject::connect(cancel_, &QAbstractButton::clicked, this, [this] { view_.store_.cancelSignIn(); });
        connectRow->addWidget(connect_);
        connectRow->addWidget(cancel_);
        connectRow->addStretch(1);
        layout->addLayout(connectRow);

        auto* closing = new TextLabel(
            QStringLiteral(
                "Drive access is read-only. DoroVuzeze never changes or deletes your files in Google Drive."),
            systemFont(Metrics::TextSize::caption), Colors::secondary());
        closing->setMaximumLines(0);
        layout->addWidget(closing);
    }

    // Can run any number of times. The number of cards is matched to the accounts first, and only
    // then is each card filled, so the indexing in the last loop stays in range.
    void refresh() override {
        const AppStore& store = view_.store_;
        const auto& accounts = store.configuration().accounts;
        const bool connecting = store.isConnecting();
        // Cards are reused in place: card i shows account i.
        bool added = false;
        while (cardList_.size() < accounts.size()) {
            auto* card = new AccountCard(view_.store_);
            // The index equals the number of cards so far, which is the position of the stretch:
            // with two cards the third goes in at 2 and the stretch moves to 3.
            cards_->insertWidget(static_cast<int>(cardList_.size()), card);
            cardList_.push_back(card);
            added = true;
        }
        // A new card's menu is reached by Tab where the card stands.
        if (added) orderTabsByReading(&view_);
        // Cards are dropped from the end, whichever account has gone. If B leaves A, B, C, the
        // third card is removed and the second one is presented again as C.
        while (cardList_.size() > accounts.size()) {
            // deleteLater() waits for the event loop, so the card is hidden at once. The delay
            // also lets a handler of the card's own menu finish if this refresh happens inside it.
            cardList_.back()->hide();
            cardList_.back()->deleteLater();
            cardList_.pop_back();
        }
        for (std::size_t i = 0; i < accounts.size(); ++i)
            cardList_[i]->present(accounts[i], store.availableCredentials().contains(accounts[i].id), connecting);

        connect_->setText(connecting ? QString::fromUtf8("Waiting for Google\u2026")
                                     : QStringLiteral("Connect Google account"));
        // Only on a change: starting the spinner again would make it jump back.
        if (connect_->label().busy != connecting) connect_->setBusy(connecting);
        connect_->setEnabled(!connecting);
        cancel_->setVisible(connecting);
    }

private:
    PreferencesView& view_;
    QVBoxLayout* cards_;
    // In the order of the layout and, after refresh(), of the accounts. The pointers do not own
    // the cards; their parent widget does.
    std::vector<AccountCard*> cardList_;
    TavoButton* connect_;
    TavoButton* cancel_;
};

// The tab is created without a parent, so the caller has to place it in a widget tree or delete
// it.
PreferencesView::Tab* PreferencesView::makeAccountsTab(PreferencesView& view) { return new AccountsTab(view); }

}  // namespace dorovuzeze
