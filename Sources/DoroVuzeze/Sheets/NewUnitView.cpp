// The new-backup sheet: the account, the Drive folder, the destination and the name, and the
// creation of the backup.
//
// The sheet's tasks run in the controller's task scope, so worker results come back through the
// controller's mailbox and the controller's shutdown ends them safely. Each task holds a QPointer
// to the sheet and looks at it after every suspension; a sheet that is gone is left alone.
#include "Sheets/NewUnitView.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Controller/AppStore.hpp"
#include "Controller/FileChooser.hpp"
#include "Google/DriveAPI.hpp"
#include "Kit/Accent.hpp"
#include "Kit/ActivitySpinner.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Sheets/AccountPickerRows.hpp"
#include "Sheets/DriveLocationList.hpp"
#include "Sheets/SectionEyebrow.hpp"
#include "Sheets/SheetLayout.hpp"
#include "System/Errors.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// Used for the dialog's environment accent as well as for its buttons, symbols and source card, so
// changing this one value recolours the sheet consistently.
constexpr AccentTheme sheetTheme = AccentTheme::blue;
constexpr int sheetWidth = 600;
// The margin on all four sides. With a sheet 600 wide, 600 - 2 * 30 = 540 pixels are left for the
// header, the scrolling part and the footer.
constexpr int sheetPadding = 30;
constexpr int sheetSpacing = 22;
// A fixed height, so the sheet does not change size when rows give way to a message or a listing
// is still running.
constexpr int listHeight = 150;
constexpr double cardRadius = 10;
constexpr double closeWidth = 16;
constexpr double closeHeight = 24;
// The spacing in pixels between the title and the line under it, not a number of lines.
// sourceLines is used the same way in the source card.
constexpr int titleLines = 7;
constexpr int connectPanelInset = 40;
constexpr double connectSymbolSize = 30;
constexpr double sourceSymbolSize = 13;
constexpr int sourceSymbolToText = 10;
constexpr int sourceLines = 3;
constexpr int browserBarInset = 10;
constexpr int browserMessageInset = 20;
constexpr int spinnerSide = 16;
constexpr double destinationSymbolSize = 22;

constexpr const char* chooserMessage =
    "Choose a folder on this computer, an external drive, or a NAS share mounted by the system or with sshfs.";
// The middle dots take two bytes each in UTF-8, so build() reads this text with QString::fromUtf8.
// Reading it as Latin-1 would show stray characters beside the dots.
constexpr const char* summaryText = "Daily at 09:00 \u00B7 History kept forever \u00B7 Always incremental";

// QString::fromStdString reads the bytes as UTF-8, so account, folder and error texts must be
// UTF-8 to show correctly.
QString text(const std::string& value) { return QString::fromStdString(value); }

// A rounded card: a fill (a colour rule of the palette) and an optional inside border.
class Card : public QWidget {
public:
    Card(ColorRule fill, bool bordered, QWidget* parent = nullptr)
        : QWidget(parent), fill_(std::move(fill)), bordered_(bordered) {
        // The rule is copied from fill_ because the parameter fill has already been moved from.
        // The lambda keeps its own copy and takes the palette from the widget it is given, so it
        // does not capture the card.
        setSurface(this, [rule = fill_](const QWidget& card) { return rule(card.palette()); });
    }

protected:
    // The fill rule is evaluated with the current palette at each paint, so a switch between light
    // and dark needs no stored colour to be updated. The border is drawn after the fill so that
    // the fill does not cover it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape(rect());
        fillContinuous(painter, shape, cardRadius, fill_(palette()));
        if (bordered_) strokeInside(painter, shape, cardRadius, Style::border(palette()), 1);
    }

private:
    // A rule rather than a colour: it is a function of the palette, asked again whenever a colour
    // is needed.
    ColorRule fill_;
    bool bordered_;
};

// The platform's control background: the palette's base colour (white, or dark grey).
ColorRule controlBackground() {
    return [](const QPalette& palette) { return palette.color(QPalette::Base); };
}

// The platform's separator line.
class Separator : public QWidget {
public:
    explicit Separator(QWidget* parent = nullptr) : QWidget(parent) {
        // The fixed height together with the Fixed vertical policy keeps a layout from stretching
        // the line into a band when there is room to spare.
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(primaryColor(palette()), isDark(palette()) ? 0.15 : 0.1));
    }
};

// The parent owns the returned label, so callers keep the pointer only to change the text later.
// Selection is switched on here so that messages, names and paths can be copied.
TextLabel* label(const QString& value, QFont font, ColorRule color, QWidget* parent) {
    auto* shown = new TextLabel(value, std::move(font), std::move(color), parent);
    shown->setSelectable(true);
    return shown;
}

// A data text: shown verbatim, cut in the middle where it does not fit, whole as tooltip.
void showData(TextLabel* shown, const QString& value) {
    // Text and tooltip are set together. Whoever later puts a fixed text into the same label must
    // clear the tooltip, as refresh() does, or the old name or path would still show on hover.
    shown->setText(value);
    shown->setToolTip(value);
}

// The layout is constructed with its owner, which installs it as that widget's layout, so call
// this or row() once per widget. The margins are set even when they are zero, because Qt would
// otherwise use the style's defaults.
QBoxLayout* column(QWidget* owner, int spacing, QMargins margins = {}) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

// The horizontal twin of column(), with the same rule of one call per widget.
QBoxLayout* row(QWidget* owner, int spacing, QMargins margins = {}) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

// A symbol in the sheet's blue ink.
SymbolView* blueSymbol(const QString& name, double pixels, QFont::Weight weight, QWidget* parent) {
    auto* symbol = new SymbolView(name, pixels, parent);
    symbol->setFontPixels(pixels, weight);
    symbol->setColor(Colors::fixed(ink(sheetTheme)));
    return symbol;
}

// The last part of a path for display. "/mnt/nas" gives "nas", while "/" and "/mnt/nas/" have an
// empty filename() and are shown whole, so the destination card does not get a blank title from a
// path that is not empty.
QString lastComponent(const fs::path& path) {
    const fs::path name = path.filename();
    return text(name.empty() ? path.string() : name.string());
}

}  // namespace

// Plain pointers to widgets that their Qt parents own; Parts deletes none of them. They are null
// until build() has run, and refresh() uses them without checking, so a widget added here must
// also be made in build() or one of its helpers.
struct NewUnitView::Parts {
    // Connect panel
    QWidget* connectPanel = nullptr;
    TavoButton* connectButton = nullptr;
    // Form
    QWidget* sourceStep = nullptr;
    QComboBox* accountPicker = nullptr;
    TextLabel* reconnect = nullptr;
    QWidget* sourceCard = nullptr;
    SymbolView* sourceSymbol = nullptr;
    TextLabel* sourceName = nullptr;
    TextLabel* sourceKind = nullptr;
    QWidget* browser = nullptr;
    TavoButton* back = nullptr;
    TextLabel* browserTitle = nullptr;
    ActivitySpinner* spinner = nullptr;
    TavoButton* useFolder = nullptr;
    DriveLocationList* list = nullptr;
    TextLabel* noSubfolders = nullptr;
    // The box is the padded holder around the message. Visibility is switched on the box, since
    // hiding just the label would leave the holder's padding taking up room.
    QWidget* noSubfoldersBox = nullptr;
    TextLabel* listingError = nullptr;
    QWidget* listingErrorBox = nullptr;
    QWidget* destinationStep = nullptr;
    TextLabel* destinationName = nullptr;
    TextLabel* destinationPath = nullptr;
    QLineEdit* name = nullptr;
    // Held as a plain QWidget because refresh() only shows or hides it. build() knows the real
    // type and casts where it needs the inner label.
    QWidget* summary = nullptr;
    // Below the form
    TextLabel* error = nullptr;
    TavoButton* create = nullptr;
    // The ways out of the sheet, closed while a creation runs
    TavoButton* close = nullptr;
    BorderlessButton* cancel = nullptr;
    // The part between header and footer, and the page that scrolls it.
    QWidget* content = nullptr;
    QScrollArea* body = nullptr;
};

NewUnitView::NewUnitView(AppStore& store, QWidget* parent)
    : QDialog(parent), store_(store), parts_(std::make_unique<Parts>()) {
    setObjectName(QStringLiteral("NewUnitView"));
    setWindowTitle(QStringLiteral("New Backup"));
    setModal(true);
    // The new backup's own colour, whatever backup the window shows.
    setEnvironmentAccent(this, sheetTheme);
    // Must come before refresh() and before any signal can lead to it, because refresh() reads the
    // widgets made here.
    build();
    orderTabsByReading(this);
    // The number of accounts known so far. scheduleRefresh() compares against it to notice that an
    // account was added or removed.
    accountCount_ = store_.configuration().accounts.size();
    connect(&store_, &AppStore::changed, this, &NewUnitView::scheduleRefresh);
    // Gives the widgets a consistent state before the sheet is first shown. No account is chosen
    // and no listing started until showEvent().
    refresh();
}

NewUnitView::~NewUnitView() {
    // Covers a sheet that is destroyed without passing through done(). The pointer is null if no
    // listing of the top level was ever started.
    if (rootsCancel_) rootsCancel_->cancel();
}

// The text exactly as typed, spaces included. canCreate() and create() trim it themselves.
QString NewUnitView::name() const { return parts_->name->text(); }

QScrollArea* NewUnitView::body() const { return parts_->body; }

// ---------------------------------------------------------------------------------------------
// Building

void NewUnitView::build() {
    setFixedWidth(sheetWidth);
    auto* outer = column(this, sheetSpacing, QMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding));
    outer->addWidget(buildHeader());
    // Between the header and the footer, what scrolls when the sheet would not fit its window.
    // What goes into it is made in it: Qt drops the margins of a widget moved to another parent.
    parts_->content = new QWidget(this);
    auto* layout = column(parts_->content, sheetSpacing);
    parts_->body = scrollingPage(parts_->content, this);
    // The build helpers for the steps and the panel use parts_->content as parent, so content has
    // to exist before they are called.
    layout->addWidget(buildConnectPanel());
    layout->addWidget(parts_->sourceStep = buildSourceStep());
    layout->addWidget(parts_->destinationStep = buildDestinationStep());

    parts_->name = new FormTextField(QString(), parts_->content);
    parts_->name->setObjectName(QStringLiteral("name"));
    parts_->name->setPlaceholderText(QStringLiteral("Backup name"));
    parts_->name->setAccessibleName(QStringLiteral("Backup name"));
    // This fires for text set by code as well as for typing, so useCurrentFolder() also reaches
    // refresh() through it. Until build() has finished, the name must not be changed: refresh()
    // would use the summary, error and footer widgets, which are made further down.
    connect(parts_->name, &QLineEdit::textChanged, this, [this] { refresh(); });
    layout->addWidget(parts_->name);

    parts_->summary = new SymbolLabel(QStringLiteral("checkmark.shield"), QString::fromUtf8(summaryText),
                                      systemFont(Metrics::TextSize::caption), Colors::secondary(), parts_->content);
    // The cast is valid because the line above has just stored a SymbolLabel in this field.
    static_cast<SymbolLabel*>(parts_->summary)->textLabel()->setSelectable(true);
    layout->addWidget(parts_->summary, 0, Qt::AlignLeft);

    parts_->error = label({}, systemFont(Metrics::TextSize::secondary), Colors::orange(), parts_->content);
    parts_->error->setObjectName(QStringLiteral("error"));
    parts_->error->setMaximumLines(0);
    layout->addWidget(parts_->error);
    // Added between header and footer, so those two stay in place while the form scrolls.
    outer->addWidget(parts_->body);

    outer->addWidget(buildFooter());
}

QWidget* NewUnitView::buildHeader() {
    auto* header = new QWidget(this);
    auto* layout = row(header, Metrics::Spacing::related);
    auto* titles = new QWidget(header);
    auto* stack = column(titles, titleLines);
    stack->addWidget(label(QStringLiteral("A new backup"),
                           systemFont(Metrics::TextSize::newUnitTitle, QFont::Medium, FontDesign::rounded),
                           Colors::primary(), titles));
    stack->addWidget(label(QStringLiteral("One source. One safe place for every version."),
                           systemFont(Metrics::TextSize::body), Colors::secondary(), titles));
    layout->addWidget(titles, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    auto* close = parts_->close = new TavoButton(QString(), ButtonEmphasis::quiet, sheetTheme, header);
    close->setObjectName(QStringLiteral("close"));
    close->label().minimumSize = QSizeF(closeWidth, closeHeight);
    close->setSymbol(QStringLiteral("xmark"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    // Close and Cancel both end in reject(), which goes through done(), so the rule about a
    // running creation is kept in one place.
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignVCenter);
    return header;
}

QWidget* NewUnitView::buildConnectPanel() {
    auto* panel = new QWidget(parts_->content);
    panel->setObjectName(QStringLiteral("connectPanel"));
    // Multiplying a margin of ones gives equal sides: here 40 pixels left, top, right and bottom.
    // The cards below use the same form.
    auto* layout = column(panel, Metrics::Spacing::cards, QMargins(1, 1, 1, 1) * connectPanelInset);
    layout->addWidget(
        blueSymbol(QStringLiteral("person.crop.circle.badge.plus"), connectSymbolSize, QFont::Light, panel), 0,
        Qt::AlignHCenter);
    layout->addWidget(label(QStringLiteral("Connect a Google account to get started."),
                            systemFont(Metrics::TextSize::body), Colors::secondary(), panel),
                      0, Qt::AlignHCenter);
    parts_->connectButton =
        new TavoButton(QStringLiteral("Connect Google account"), ButtonEmphasis::primary, sheetTheme, panel);
    parts_->connectButton->setObjectName(QStringLiteral("connect"));
    // Nothing is awaited here. A new account is noticed through the store's changed signal, where
    // scheduleRefresh() makes it the choice if there was none.
    connect(parts_->connectButton, &QAbstractButton::clicked, this,
            [this] { store_.connectAccount(true, std::nullopt); });
    layout->addWidget(parts_->connectButton, 0, Qt::AlignHCenter);
    parts_->connectPanel = panel;
    return panel;
}

QWidget* NewUnitView::buildSourceStep() {
    auto* step = new QWidget(parts_->content);
    auto* layout = column(step, Metrics::Spacing::actions);
    layout->addWidget(new SectionEyebrow(store_, QStringLiteral("1"), QStringLiteral("Choose your source"), step));

    auto* picker = new QWidget(step);
    auto* pickerRow = row(picker, Metrics::Spacing::related);
    auto* pickerLabel =
        label(QStringLiteral("Google account"), systemFont(Metrics::TextSize::body), Colors::primary(), picker);
    pickerRow->addWidget(pickerLabel);
    parts_->accountPicker = new PopUpPicker(picker);
    parts_->accountPicker->setObjectName(QStringLiteral("accountPicker"));
    parts_->accountPicker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    parts_->accountPicker->setAccessibleName(QStringLiteral("Google account"));
    // Ties the text to the picker, so assistive tools and keyboard mnemonics can lead from one to
    // the other.
    pickerLabel->setBuddy(parts_->accountPicker);
    // activated is sent for a choice the user makes, not for a change made by code, so refilling
    // the rows in refresh() does not start a new listing. It is also sent when the same row is
    // picked again, which selectAccount() ignores.
    connect(parts_->accountPicker, &QComboBox::activated, this,
            [this](int index) { selectAccount(parts_->accountPicker->itemData(index).toString().toStdString()); });
    pickerRow->addWidget(parts_->accountPicker, 1);
    layout->addWidget(picker);

    parts_->reconnect =
        label(QStringLiteral("Reconnect required"), systemFont(Metrics::TextSize::caption), Colors::orange(), step);
    parts_->reconnect->setObjectName(QStringLiteral("reconnect"));
    layout->addWidget(parts_->reconnect);
    layout->addWidget(buildSourceCard());
    layout->addWidget(buildBrowser());
    return step;
}

QWidget* NewUnitView::buildSourceCard() {
    auto* card = new Card(Colors::fixed(withOpacity(color(sheetTheme), 0.07)), false, parts_->content);
    card->setObjectName(QStringLiteral("sourceCard"));
    auto* layout = row(card, sourceSymbolToText, QMargins(1, 1, 1, 1) * Metrics::Inset::card);
    // This symbol is kept in Parts because refresh() swaps it between a folder and a shared drive.
    parts_->sourceSymbol = blueSymbol(QStringLiteral("folder.fill"), sourceSymbolSize, QFont::Normal, card);
    parts_->sourceSymbol->setObjectName(QStringLiteral("sourceSymbol"));
    layout->addWidget(parts_->sourceSymbol, 0, Qt::AlignVCenter);
    auto* texts = new QWidget(card);
    auto* stack = column(texts, sourceLines);
    parts_->sourceName = label({}, systemFont(Metrics::TextSize::body, QFont::Medium), Colors::primary(), texts);
    parts_->sourceName->setObjectName(QStringLiteral("sourceName"));
    parts_->sourceKind = label({}, systemFont(Metrics::TextSize::eyebrow), Colors::secondary(), texts);
    parts_->sourceKind->setObjectName(QStringLiteral("sourceKind"));
    stack->addWidget(parts_->sourceName);
    stack->addWidget(parts_->sourceKind);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    auto* change = new TavoButton(QStringLiteral("Change"), ButtonEmphasis::secondary, sheetTheme, card);
    change->setObjectName(QStringLiteral("change"));
    // Change does not open a dialog. It drops the chosen source, and refresh() then shows the
    // browser where the card was.
    connect(change, &QAbstractButton::clicked, this, &NewUnitView::changeSource);
    layout->addWidget(change, 0, Qt::AlignVCenter);
    parts_->sourceCard = card;
    return card;
}

QWidget* NewUnitView::buildBrowser() {
    // The browser and the source card take turns: refresh() shows the browser while no source is
    // chosen and the card once there is one.
    auto* browser = new Card(controlBackground(), true, parts_->content);
    browser->setObjectName(QStringLiteral("browser"));
    auto* layout = column(browser, 0);

    auto* bar = new QWidget(browser);
    auto* barRow = row(bar, Metrics::Spacing::related, QMargins(1, 1, 1, 1) * browserBarInset);
    parts_->back = new TavoButton(QString(), ButtonEmphasis::secondary, sheetTheme, bar);
    parts_->back->setObjectName(QStringLiteral("back"));
    parts_->back->setSymbol(QStringLiteral("chevron.left"));
    parts_->back->setAccessibleName(QStringLiteral("Back"));
    connect(parts_->back, &QAbstractButton::clicked, this, &NewUnitView::goBack);
    barRow->addWidget(parts_->back, 0, Qt::AlignVCenter);
    parts_->browserTitle = label({}, systemFont(Metrics::TextSize::secondary, QFont::Medium), Colors::primary(), bar);
    parts_->browserTitle->setObjectName(QStringLiteral("browserTitle"));
    barRow->addWidget(parts_->browserTitle, 1, Qt::AlignVCenter);
    parts_->spinner = new ActivitySpinner(spinnerSide, bar);
    parts_->spinner->setObjectName(QStringLiteral("spinner"));
    barRow->addWidget(parts_->spinner, 0, Qt::AlignVCenter);
    parts_->useFolder = new TavoButton(QStringLiteral("Use this folder"), ButtonEmphasis::secondary, sheetTheme, bar);
    parts_->useFolder->setObjectName(QStringLiteral("useFolder"));
    connect(parts_->useFolder, &QAbstractButton::clicked, this, &NewUnitView::useCurrentFolder);
    barRow->addWidget(parts_->useFolder, 0, Qt::AlignVCenter);
    // The bar keeps its height whether or not "Use this folder" shows.
    bar->setFixedHeight(bar->sizeHint().height());
    layout->addWidget(bar);
    layout->addWidget(new Separator(browser));

    auto* area = new QWidget(browser);
    area->setFixedHeight(listHeight);
    auto* areaLayout = column(area, 0);
    parts_->list = new DriveLocationList(area);
    parts_->list->setObjectName(QStringLiteral("driveList"));
    // open() takes its own copy of the location, which matters because it replaces the rows of the
    // list that sent this signal.
    connect(parts_->list, &DriveLocationList::opened, this, [this](const DriveLocation& location) { open(location); });
    areaLayout->addWidget(parts_->list);
    // Messages in place of the rows, padded by a holder: a label's own margins do not survive
    // being moved into the scrolling page.
    const auto inBox = [area, areaLayout](TextLabel* message, const char* name, int stretch) {
        auto* holder = new QWidget(area);
        holder->setObjectName(QString::fromLatin1(name));
        auto* padding = column(holder, 0, QMargins(1, 1, 1, 1) * browserMessageInset);
        // The label was made as a child of the area and moves into the holder, so it is shown,
        // hidden and deleted together with it.
        message->setParent(holder);
        message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        padding->addWidget(message);
        areaLayout->addWidget(holder, stretch);
        return holder;
    };
    parts_->noSubfolders = label(QStringLiteral("No subfolders. Use this folder to include its files."),
                                 systemFont(Metrics::TextSize::secondary), Colors::secondary(), area);
    // Stretch 0 lets this box keep its own height, and the stretch at the end of the area takes
    // the rest, which holds the message at the top.
    parts_->noSubfoldersBox = inBox(parts_->noSubfolders, "noSubfolders", 0);
    // A listing that failed says so where its folders would be, taking the box's room whatever
    // height its wrapped lines would claim at their narrowest.
    parts_->listingError = label({}, systemFont(Metrics::TextSize::secondary), Colors::orange(), area);
    parts_->listingError->setObjectName(QStringLiteral("listingError"));
    parts_->listingError->setMaximumLines(0);
    parts_->listingErrorBox = inBox(parts_->listingError, "listingErrorBox", 3);
    // Ignored makes the layout disregard the box's size hint, so a long message is given a share
    // of the area and does not ask for more height than there is.
    parts_->listingErrorBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    areaLayout->addStretch(1);
    layout->addWidget(area);
    parts_->browser = browser;
    return browser;
}

QWidget* NewUnitView::buildDestinationStep() {
    auto* step = new QWidget(parts_->content);
    auto* layout = column(step, Metrics::Spacing::actions);
    layout->addWidget(new SectionEyebrow(store_, QStringLiteral("2"), QStringLiteral("Choose where to keep it"), step));
    auto* card = new Card(controlBackground(), true, step);
    card->setObjectName(QStringLiteral("destinationCard"));
    auto* cardRow = row(card, Metrics::Spacing::iconToText, QMargins(1, 1, 1, 1) * Metrics::Inset::card);
    cardRow->addWidget(blueSymbol(QStringLiteral("externaldrive"), destinationSymbolSize, QFont::Light, card), 0,
                       Qt::AlignVCenter);
    auto* texts = new QWidget(card);
    auto* stack = column(texts, Metrics::Spacing::textLinesTight);
    parts_->destinationName = label({}, systemFont(Metrics::TextSize::body, QFont::Medium), Colors::primary(), texts);
    parts_->destinationName->setObjectName(QStringLiteral("destinationName"));
    parts_->destinationPath = label({}, systemFont(Metrics::TextSize::caption), Colors::secondary(), texts);
    parts_->destinationPath->setObjectName(QStringLiteral("destinationPath"));
    // A deep path may wrap once. showData() also puts the whole path in the tooltip for when two
    // lines are not enough.
    parts_->destinationPath->setMaximumLines(2);
    stack->addWidget(parts_->destinationName);
    stack->addWidget(parts_->destinationPath);
    cardRow->addWidget(texts, 1, Qt::AlignVCenter);
    auto* choose = new TavoButton(QStringLiteral("Choose\u2026"), ButtonEmphasis::secondary, sheetTheme, card);
    choose->setObjectName(QStringLiteral("choose"));
    connect(choose, &QAbstractButton::clicked, this, &NewUnitView::chooseDestination);
    cardRow->addWidget(choose, 0, Qt::AlignVCenter);
    layout->addWidget(card);
    return step;
}

QWidget* NewUnitView::buildFooter() {
    auto* footer = new QWidget(this);
    auto* layout = row(footer, Metrics::Spacing::related);
    layout->addWidget(label(QStringLiteral("You can adjust the schedule and history later."),
                            systemFont(Metrics::TextSize::caption), Colors::tertiary(), footer),
                      0, Qt::AlignVCenter);
    layout->addStretch(1);
    auto* cancel = parts_->cancel = new BorderlessButton(QStringLiteral("Cancel"), footer);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setForeground(Colors::primary());
    cancel->label().padding = QMarginsF(Metrics::Inset::footerButtonX, Metrics::Inset::footerButtonY,
                                        Metrics::Inset::footerButtonX, Metrics::Inset::footerButtonY);
    // The padding was written straight into the label's data, so the button has to be told that it
    // changed.
    cancel->labelChanged();
    SubtleNativeHover::apply(cancel);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignVCenter);
    parts_->create = new TavoButton(QStringLiteral("Create backup"), ButtonEmphasis::primary, sheetTheme, footer);
    parts_->create->setObjectName(QStringLiteral("create"));
    // Return in the dialog triggers the default button, and a disabled button is not clicked, so
    // the enabled state set in refresh() also decides what Return may do.
    parts_->create->setDefault(true);
    connect(parts_->create, &QAbstractButton::clicked, this, &NewUnitView::create);
    layout->addWidget(parts_->create, 0, Qt::AlignVCenter);
    return footer;
}

// ---------------------------------------------------------------------------------------------
// Presentation

void NewUnitView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can receive show events again after being hidden. Without this flag each of them
    // would choose the first account anew and throw away the folder already chosen.
    if (opened_) return;
    opened_ = true;
    // The first account in stored order, then its drives.
    const auto& accounts = store_.configuration().accounts;
    accountCount_ = accounts.size();
    accountID_ = accounts.empty() ? std::string() : accounts.front().id;
    // Does nothing when there is no account, which is why refresh() is still called after it.
    loadRoots();
    // Has to run before the focus is set, because it decides whether the connect panel or the form
    // is visible.
    refresh();
    // The keyboard starts at the first choice, where Return still means "Create backup".
    (accounts.empty() ? static_cast<QWidget*>(parts_->connectButton) : parts_->accountPicker)
        ->setFocus(Qt::OtherFocusReason);
}

void NewUnitView::done(int result) {
    // A creation under way cannot be called back once the repository is being made, so the
    // sheet stays (Escape and the window's close included) until it has ended; its end accepts.
    if (creating_ && result != QDialog::Accepted) return;
    // The account-bound listing ends with the sheet; folder listings finish on their own and
    // find the sheet gone.
    if (rootsCancel_) rootsCancel_->cancel();
    QDialog::done(result);
}

// Qt sends LayoutRequest when a child's size or visibility changes, for example when refresh()
// shows the error line, so the sheet follows its content without each change having to ask for it.
// The base class's answer is returned, so the event is observed and not consumed.
bool NewUnitView::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

void NewUnitView::fitHeight() {
    // The width is fixed; the height follows the content (wrapping texts included), up to the
    // window it is shown over.
    if (parts_->body) fitSheetHeight(this, parts_->body, parts_->content);
}

void NewUnitView::scheduleRefresh() {
    // Several changes in a row lead to one refresh: if the store signals three times before the
    // event loop runs again, the first queues the call and the other two return here.
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so a change signalled during the refresh queues another one
            // and is not lost.
            refreshPending_ = false;
            // A newly connected account becomes the choice when none was made.
            const auto& accounts = store_.configuration().accounts;
            // Before the sheet is opened no account is chosen here; showEvent() does that. Going
            // from 0 to 1 account selects the new one, while going from 1 to 2 only updates the
            // count because a choice already exists.
            if (opened_ && accounts.size() != accountCount_) {
                accountCount_ = accounts.size();
                if (accountID_.empty() && !accounts.empty()) selectAccount(accounts.front().id);
            }
            refresh();
        },
        Qt::QueuedConnection);
}

// Derives what the widgets show from the sheet's fields and the store, so any method that changes
// a field ends by calling it, and calling it twice does no harm. It must not write to the name
// field, because textChanged would call it again from inside.
void NewUnitView::refresh() {
    Parts& p = *parts_;
    const auto& accounts = store_.configuration().accounts;
    const bool hasAccounts = !accounts.empty();
    p.connectPanel->setVisible(!hasAccounts);
    p.sourceStep->setVisible(hasAccounts);
    p.destinationStep->setVisible(hasAccounts);
    p.name->setVisible(hasAccounts);
    p.summary->setVisible(hasAccounts);

    const bool connecting = store_.isConnecting();
    p.connectButton->setText(connecting ? QStringLiteral("Waiting for Google\u2026")
                                        : QStringLiteral("Connect Google account"));
    p.connectButton->setEnabled(!connecting);
    // The busy state is set only when it differs, as refresh() runs at every keystroke and would
    // otherwise set it each time.
    if (p.connectButton->label().busy != connecting) p.connectButton->setBusy(connecting);

    setAccountPickerRows(p.accountPicker, accounts, accountID_);
    // With no account the ID matches no credentials, but this label sits inside sourceStep, which
    // is hidden then.
    p.reconnect->setVisible(!store_.availableCredentials().contains(accountID_));

    p.sourceCard->setVisible(source_.has_value());
    p.browser->setVisible(!source_);
    if (source_) {
        const bool shared = source_->sharedDriveID.has_value();
        p.sourceSymbol->setSymbol(shared ? QStringLiteral("person.2.crop.square.stack.fill")
                                         : QStringLiteral("folder.fill"));
        showData(p.sourceName, text(source_->name));
        p.sourceKind->setText(shared ? QStringLiteral("Shared drive source") : QStringLiteral("Google Drive folder"));
    }
    // Back stays closed during a listing, so the path cannot change while its answer is on the
    // way. The rows and "Use this folder" are closed for the same reason.
    p.back->setEnabled(!stack_.empty() && !loading_);
    if (stack_.empty()) {
        p.browserTitle->setText(QStringLiteral("My Drive & shared drives"));
        p.browserTitle->setToolTip({});
    } else {
        showData(p.browserTitle, text(stack_.back().name));
    }
    p.spinner->setVisible(loading_);
    p.useFolder->setVisible(!stack_.empty());
    p.useFolder->setEnabled(!loading_);
    p.list->setRowsEnabled(!loading_);
    // A failed listing is not an empty folder: its message says what happened, in the box.
    const std::string shownAt = stack_.empty() ? std::string() : stack_.back().id;
    // A failure of folder A shows in the box while A is on top. An error stored without a listing
    // never equals a place, so a refused destination goes below the form. So does a listing error
    // once a source is chosen, as the browser is hidden then.
    const bool failedHere = error_ && failedListing_ == shownAt && !source_;
    // An empty list is not enough, since folders_ is also empty before an answer. foldersOf_ names
    // the folder that was really listed: opening A clears it, and only A's answer sets it to A, so
    // "No subfolders" cannot appear for a folder not yet listed.
    const bool empty = !stack_.empty() && folders_.empty() && !loading_ && foldersOf_ == stack_.back().id;
    p.noSubfoldersBox->setVisible(empty && !failedHere);
    p.listingErrorBox->setVisible(failedHere);
    p.listingError->setText(failedHere ? text(*error_) : QString());
    p.list->setVisible(!empty && !failedHere);

    if (destination_) {
        showData(p.destinationName, lastComponent(*destination_));
        showData(p.destinationPath, text(destination_->string()));
    } else {
        p.destinationName->setText(QStringLiteral("A folder on your computer, disk, or NAS"));
        p.destinationPath->setText(
            QStringLiteral("Mount a NAS share through the system or with sshfs before choosing it here."));
        // The fixed texts replace a path here, so the tooltips showData() may have set are
        // removed.
        p.destinationName->setToolTip({});
        p.destinationPath->setToolTip({});
    }

    const QString shownError = error_ && !failedHere ? text(*error_) : QString();
    // Compared with the label's old text, so this has to be worked out before setText(). An error
    // that is still showing does not scroll the page again at each refresh.
    const bool newError = !shownError.isEmpty() && shownError != p.error->fullText();
    p.error->setVisible(!shownError.isEmpty());
    p.error->setText(shownError);
    // A sheet taller than its window scrolls: a new message below the fold is brought into view
    // once the layout has made room for it, or a refused choice would seem to do nothing.
    if (newError) {
        // A timer of zero runs once control is back in the event loop. With the body as context,
        // the call is dropped if the body has been destroyed by then.
        QTimer::singleShot(0, p.body, [body = p.body, error = p.error] { body->ensureWidgetVisible(error, 0, 12); });
    }

    p.create->setEnabled(canCreate() && !creating_);
    // This picks up the start and the end of a creation alike: create() and creationEnded() change
    // creating_ and then call refresh().
    if (p.create->label().busy != creating_) p.create->setBusy(creating_);
    p.close->setEnabled(!creating_);
    p.cancel->setEnabled(!creating_);
}

// Replaces the previous error; one message is held at a time. The listing says which place failed
// and so where the message appears. The text shows only at the next refresh(), which the callers
// run themselves.
void NewUnitView::setError(std::string message, std::optional<std::string> listing) {
    error_ = std::move(message);
    failedListing_ = std::move(listing);
}

void NewUnitView::showList() {
    // The stack decides which rows show, so change stack_, roots_ or folders_ first and call this
    // afterwards.
    parts_->list->setLocations(stack_.empty() ? roots_ : folders_);
    // A list with rows takes its place in the order of Tab.
    orderTabsByReading(this);
}

// A name of spaces trims to nothing and does not count. A running listing also blocks creation.
bool NewUnitView::canCreate() const { return source_ && destination_ && !name().trimmed().isEmpty() && !loading_; }

// ---------------------------------------------------------------------------------------------
// The account and the Drive browser

void NewUnitView::selectAccount(const std::string& id) {
    // Picking the current account again keeps the chosen folder and path, where a new listing
    // would drop them.
    if (id == accountID_) return;
    accountID_ = id;
    // The account-bound listing starts again for the new choice.
    if (rootsCancel_) rootsCancel_->cancel();
    loadRoots();
    refresh();
}

void NewUnitView::loadRoots() {
    const auto& auth = store_.auth();
    if (!auth || accountID_.empty()) return;
    const std::string requested = accountID_;
    loading_ = true;
    error_.reset();
    // The source and the opened folders belong to the previous account, so they go at once. The
    // destination and the name do not depend on the account and stay.
    source_.reset();
    stack_.clear();
    folders_.clear();
    roots_.clear();
    // Called after the clearing, so the old account's rows disappear while the new listing runs.
    showList();
    // Linked to the controller's shutdown, so the listing can be ended either by the sheet or by
    // the shutdown.
    rootsCancel_ = std::make_shared<LinkedCancellation>(store_.tasks().shutdownToken());
    store_.tasks().spawn(
        listRoots(QPointer<NewUnitView>(this), store_.tasks(), DriveAPI{*auth, requested}, rootsCancel_));
    refresh();
}

Task<void> NewUnitView::listRoots(QPointer<NewUnitView> sheet, TaskScope& tasks, DriveAPI api,
                                  std::shared_ptr<LinkedCancellation> cancel) {
    // Both stay empty on cancellation, which keeps that case apart from an empty list of drives
    // and from a failure.
    std::optional<std::vector<DriveLocation>> roots;
    std::optional<std::string> failure;
    try {
        // The worker gets its own copies of the API and the token and does not touch the sheet,
        // which belongs to the GUI thread.
        auto list = [api, token = cancel->token()] { return api.roots(token); };
        roots = co_await tasks.onWorker(list);
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    // Cancelled (another account, or the sheet closed): nothing changes.
    if (!sheet || cancel->isCancelled()) co_return;
    sheet->rootsListed(api.accountID, std::move(roots), std::move(failure));
}

void NewUnitView::rootsListed(const std::string& accountID, std::optional<std::vector<DriveLocation>> roots,
                              std::optional<std::string> failure) {
    const bool current = accountID == accountID_;
    if (roots && current) {
        roots_ = std::move(*roots);
        // With a folder open its rows stay in view; the roots are stored and show when goBack()
        // reaches the top level.
        if (stack_.empty()) showList();
    }
    // A failure shows whichever account is chosen by then.
    if (failure) setError(std::move(*failure), std::string());
    // An answer for another account leaves the flag alone, since the listing of the current
    // account may still be running.
    if (current) loading_ = false;
    refresh();
}

// Expects the location to be on top of the stack already: showList() then picks the folder rows,
// and foldersListed() accepts the answer only for the folder on top.
void NewUnitView::loadFolders(DriveLocation location) {
    const auto& auth = store_.auth();
    if (!auth) return;
    loading_ = true;
    error_.reset();
    folders_.clear();
    // No folder counts as listed until the answer comes, which keeps refresh() from announcing an
    // empty folder too early.
    foldersOf_.reset();
    showList();
    // Never cancelled by the sheet: a late answer is dropped when it arrives.
    auto cancel = std::make_shared<LinkedCancellation>(store_.tasks().shutdownToken());
    store_.tasks().spawn(
        listFolders(QPointer<NewUnitView>(this), store_.tasks(), DriveAPI{*auth, accountID_}, location, cancel));
    refresh();
}

Task<void> NewUnitView::listFolders(QPointer<NewUnitView> sheet, TaskScope& tasks, DriveAPI api, DriveLocation location,
                                    std::shared_ptr<LinkedCancellation> cancel) {
    std::optional<std::vector<DriveLocation>> folders;
    std::optional<std::string> failure;
    try {
        // The location is copied as well, so the worker's request does not depend on the sheet's
        // stack.
        auto list = [api, location, token = cancel->token()] { return api.folders(location, token); };
        folders = co_await tasks.onWorker(list);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!sheet) co_return;
    sheet->foldersListed(api.accountID, location.id, std::move(folders), std::move(failure));
}

void NewUnitView::foldersListed(const std::string& accountID, const std::string& locationID,
                                std::optional<std::vector<DriveLocation>> folders, std::optional<std::string> failure) {
    const bool current = accountID == accountID_;
    // Only for the account still chosen and the folder still on top.
    if (folders && current && !stack_.empty() && stack_.back().id == locationID) {
        folders_ = std::move(*folders);
        foldersOf_ = locationID;
        showList();
    }
    // Stored with the folder's ID, so refresh() shows it in the list's place only if that folder
    // is still the one in view.
    if (failure) setError(std::move(*failure), locationID);
    if (current) loading_ = false;
    refresh();
}

// By value: a caller's location may live in the list that entering it empties.
void NewUnitView::open(DriveLocation location) {
    // Pushed before loadFolders(), which relies on the new folder being on top.
    stack_.push_back(location);
    loadFolders(location);
    // loadFolders() returns early when the store has no auth. This call still updates the title
    // and buttons for the folder just entered.
    refresh();
}

void NewUnitView::goBack() {
    // With A and then B opened, the first step back leaves A on top and lists it again, since
    // folder rows are not kept. The second empties the stack and shows the stored roots.
    if (!stack_.empty()) stack_.pop_back();
    if (!stack_.empty()) {
        loadFolders(stack_.back());
    } else {
        // The roots were kept: the top level shows again without a listing.
        folders_.clear();
        foldersOf_.reset();
        showList();
    }
    refresh();
}

void NewUnitView::useCurrentFolder() {
    if (stack_.empty()) return;
    // A copy of the folder on top. The stack stays as it is, so changeSource() can bring the
    // browser back at the same folder.
    source_ = stack_.back();
    // Only an empty name takes the folder's; a name of spaces is the user's.
    if (parts_->name->text().isEmpty()) parts_->name->setText(text(source_->name));
    // Needed even though setting the name refreshes too: a name that was already filled in is left
    // alone and sends no signal.
    refresh();
}

void NewUnitView::changeSource() {
    // The name and the destination stay, so changing the source does not undo the other choices.
    source_.reset();
    refresh();
}

// ---------------------------------------------------------------------------------------------
// The destination and creation

void NewUnitView::chooseDestination() {
    const auto& chooser = store_.environment().fileChooser;
    if (!chooser) return;
    const std::optional<fs::path> chosen = chooser->chooseFolder(ChooserRequest{chooserMessage, {}, true});
    // Without a chosen folder the earlier destination stays as it was.
    if (!chosen || chosen->empty()) return;
    // Resolving touches the file system, which may be a slow share: off the GUI thread.
    store_.tasks().spawn(resolveDestination(QPointer<NewUnitView>(this), store_, *chosen, ++choice_));
}

// The path and the sheet pointer are taken by value, so they live in the coroutine across its
// suspension. The store is a reference and must outlive the task.
Task<void> NewUnitView::resolveDestination(QPointer<NewUnitView> sheet, AppStore& store, fs::path chosen,
                                           std::uint64_t choice) {
    std::optional<fs::path> resolved;
    std::optional<std::string> refusal;
    try {
        resolved = co_await store.resolveDestination(std::move(chosen));
    } catch (const BackupError& error) {
        refusal = error.message();
    }
    if (!sheet) co_return;
    sheet->destinationResolved(std::move(resolved), std::move(refusal), choice);
}

void NewUnitView::destinationResolved(std::optional<fs::path> resolved, std::optional<std::string> refusal,
                                      std::uint64_t choice) {
    // An earlier choice that took longer to resolve does not replace a later one.
    if (choice != choice_) return;
    if (refusal) {
        // A refused folder does not replace a destination accepted earlier; destination_ is left
        // as it was.
        setError(std::move(*refusal));
    } else {
        destination_ = std::move(resolved);
        error_.reset();
    }
    refresh();
}

void NewUnitView::create() {
    // A second call while a creation runs must not start another backup. The check for an empty
    // name is made by canCreate(), through the button's enabled state.
    if (!source_ || !destination_ || creating_) return;
    // Set before refresh(), which then closes Create, Close and Cancel, and before the task is
    // started.
    creating_ = true;
    refresh();
    // The task gets copies of the choices as they are now, so later edits in the form do not reach
    // the running creation. The name is trimmed here: "  Photos " is created as "Photos".
    store_.tasks().spawn(createUnit(QPointer<NewUnitView>(this), store_, name().trimmed().toStdString(), accountID_,
                                    *source_, *destination_));
}

Task<void> NewUnitView::createUnit(QPointer<NewUnitView> sheet, AppStore& store, std::string name,
                                   std::string accountID, DriveLocation source, fs::path destination) {
    std::optional<std::string> failure;
    try {
        co_await store.createUnit(std::move(name), std::move(accountID), std::move(source), std::move(destination));
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    // The backup does not depend on the sheet: if the sheet is gone, the creation has still run
    // and only its report is skipped.
    if (!sheet) co_return;
    sheet->creationEnded(std::move(failure));
}

void NewUnitView::creationEnded(std::optional<std::string> failure) {
    // Cleared on both outcomes. After a failure this is what lets refresh() open the buttons
    // again.
    creating_ = false;
    if (!failure) {
        accept();
        return;
    }
    // The sheet stays with every choice, so "Create backup" can be tried again.
    setError(std::move(*failure));
    refresh();
}

}  // namespace dorovuzeze
