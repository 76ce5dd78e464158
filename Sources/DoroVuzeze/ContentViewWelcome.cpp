// The onboarding pane, its notes and the brand mark.
#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ContentView.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

// ---- AppMark

namespace {

constexpr const char* markFileName = "SidebarMark.png";

// Sizes follow the width of the square, so the mark keeps its look at any side: a side of 96 gives
// 26.88 for the corners and a 52.8 symbol. Both paintEvent() and render() draw through here, which
// keeps the widget and the alert icon alike when there is no image.
void paintSymbolMark(QPainter& painter, const QRectF& rect, const QPalette& palette) {
    const double side = rect.width();
    fillContinuous(painter, rect, side * 0.28, withOpacity(primaryColor(palette), 0.06));
    Symbols::draw(painter, rect, QStringLiteral("cloud.fill"), Symbols::side(side * 0.55),
                  hierarchical(palette, Hierarchy::primary), symbolWeight(QFont::Medium));
}

// Rounds up so a fractional side is never cut off: 96 at a pixel ratio of 1.1 is 105.6 and becomes
// 106.
QSize squareOf(double side) {
    const int whole = static_cast<int>(std::ceil(side));
    return QSize(whole, whole);
}

}  // namespace

AppMark::AppMark(AppStore& store, double side, QWidget* parent)
    : AppMark(bundleImage(store.environment().resources), side, parent) {}

// Without an image the widget still works: paintEvent() then draws the symbol mark.
AppMark::AppMark(std::optional<QImage> image, double side, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), side_(side) {
    setFixedSize(squareOf(side));
    if (image_) setAccessibleName(QStringLiteral("DoroVuzeze"));
}

QSize AppMark::sizeHint() const { return squareOf(side_); }

std::optional<QImage> AppMark::readImage(const fs::path& file) {
    // Only a regular file: a pipe or device in its place must not stall the window.
    std::error_code error;
    // With an error code the check returns false instead of throwing, so a missing or unreachable
    // file ends as "no image".
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    QImageReader reader(QString::fromStdString(file.string()));
    QImage image = reader.read();
    // A failed decode yields a null image; turning it into nullopt lets callers test the optional
    // alone.
    if (image.isNull()) return std::nullopt;
    return image;
}

// The returned reference stays valid when other folders are added, because map nodes do not move.
// A failed read is remembered too, so an image placed in the folder later is not seen by this
// process. The map has no lock, so calls belong on one thread.
const std::optional<QImage>& AppMark::bundleImage(const fs::path& resources) {
    // One bundle per process in the application; each folder is read once.
    static std::map<fs::path, std::optional<QImage>> loaded;
    auto found = loaded.find(resources);
    if (found == loaded.end()) {
        // An empty folder must not reach readImage(): the bare file name would be looked up in the
        // working directory.
        std::optional<QImage> image = resources.empty() ? std::nullopt : readImage(resources / markFileName);
        found = loaded.emplace(resources, std::move(image)).first;
    }
    return found->second;
}

// Works in device pixels and labels the result with the ratio at the end: a side of 56 at ratio 2
// gives 112 by 112 pixels that are shown as 56 by 56.
QPixmap AppMark::render(const std::optional<QImage>& image, double side, const QPalette& palette, double ratio) {
    const QSize pixels = squareOf(side * ratio);
    QPixmap pixmap(pixels);
    // A new pixmap has undefined contents, and the symbol mark leaves parts of the square
    // uncovered.
    pixmap.fill(Qt::transparent);
    if (image) {
        pixmap = QPixmap::fromImage(image->scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Lets the symbol be drawn in logical units while it fills all the device pixels.
        painter.scale(ratio, ratio);
        paintSymbolMark(painter, QRectF(0, 0, side, side), palette);
    }
    // Set only after painting: a painter opened on a pixmap that already has a ratio applies it by
    // itself, and the scale above would then count twice. The image branch also replaces the
    // pixmap, which would lose an earlier setting.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The window lends its palette and pixel ratio, so the icon suits the screen the alert appears on.
QPixmap AppMark::alertIcon(AppStore& store, const QWidget& window) {
    return render(bundleImage(store.environment().resources), 56, window.palette(), window.devicePixelRatioF());
}

void AppMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, side_, side_);
    // The symbol is drawn afresh at every paint and not cached, so it follows a palette change.
    if (!image_) {
        paintSymbolMark(painter, square, palette());
        return;
    }
    // Scaled once per size and pixel ratio, with smoothing: the image is larger than the mark.
    const double ratio = devicePixelRatioF();
    // A pixmap reports its size in device pixels, hence the comparison with the multiplied side.
    // Moving to a screen with another ratio makes the cached copy stale.
    if (scaled_.isNull() || scaled_.devicePixelRatio() != ratio || scaled_.size() != squareOf(side_ * ratio))
        scaled_ = render(image_, side_, palette(), ratio);
    // The source rectangle is in device pixels and the target in logical ones. Naming both fits a
    // rounded-up pixmap, such as 106 pixels for 105.6, exactly into the square.
    painter.drawPixmap(square, scaled_, QRectF(scaled_.rect()));
}

// ---- WelcomeNote

WelcomeNote::WelcomeNote(const QString& icon, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent), icon_(new SymbolView(icon, 18, this)) {
    icon_->setFontPixels(18, QFont::Light);
    auto* titleLabel = new TextLabel(title, systemFont(12, QFont::Medium), Colors::primary(), this);
    auto* detailLabel = new TextLabel(detail, systemFont(11), Colors::secondary(), this);
    titleLabel->setSelectable(true);
    detailLabel->setSelectable(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(icon_, 0, Qt::AlignLeft);
    layout->addSpacing(5 + 8);
    layout->addWidget(titleLabel, 0, Qt::AlignLeft);
    layout->addSpacing(8);
    layout->addWidget(detailLabel, 0, Qt::AlignLeft);
    // Notes keep their natural size; the stretch at the end of their row takes the spare width.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// ---- FittingTitle

FittingTitle::FittingTitle(const QString& text, QFont font, double tracking, double minimumScale, QWidget* parent)
    : QLabel(parent), full_(text), font_(std::move(font)), tracking_(tracking), minimumScale_(minimumScale) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Starts with the whole text at full size; the first resize event brings the real width and
    // runs fit().
    QLabel::setFont(fontAt(1));
    QLabel::setText(full_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Compares with full_ and not with text(), since the label may be showing a shortened form.
void FittingTitle::setText(const QString& text) {
    if (full_ == text) return;
    full_ = text;
    QLabel::setText(full_);
    fit();
    // sizeHint() depends on full_, so the layout has to ask again.
    updateGeometry();
}

// The pixel size is rounded to a whole number of at least 1, while the tracking follows the exact
// scale: 46 pixels with tracking -1.8 at scale 0.6 become 28 pixels and -1.08.
QFont FittingTitle::fontAt(double scale) const {
    QFont font = font_;
    font.setPixelSize(std::max(1, static_cast<int>(std::round(pixelSize(font_) * scale))));
    return tracked(font, tracking_ * scale);
}

// Returns the scale between minimumScale_ and 1 at which the text fits. A 46-pixel text 500 wide
// in 400 starts at 0.8, which rounds 36.8 up to 37 pixels and may still be too wide; 0.79 then
// gives 36. At the minimum the text may not fit, and fit() shortens it.
double FittingTitle::scaleFor(int width) const {
    const double natural = QFontMetricsF(fontAt(1)).horizontalAdvance(full_);
    // The second test keeps a text without width from becoming a divisor when the given width is
    // negative.
    if (natural <= width || natural <= 0) return 1;
    double scale = std::max(minimumScale_, width / natural);
    // Whole pixel sizes: step down until it really fits.
    while (scale > minimumScale_ && QFontMetricsF(fontAt(scale)).horizontalAdvance(full_) > width)
        scale = std::max(minimumScale_, scale - 0.01);
    return scale;
}

// Shared by setText() and resizeEvent(). Font and text are set only when they differ, because each
// change asks for a new layout, which could lead straight back here through another resize.
void FittingTitle::fit() {
    const int width = contentsRect().width();
    const double scale = scaleFor(width);
    if (scale != scale_) {
        scale_ = scale;
        QLabel::setFont(fontAt(scale));
    }
    const QFontMetricsF metrics(fontAt(scale));
    // Shortening is the last resort, reached when the text is too wide even at the smallest scale.
    const QString shown = metrics.horizontalAdvance(full_) <= width ? full_ : metrics.elidedText(full_, Qt::ElideRight, width);
    if (shown != text()) QLabel::setText(shown);
}

void FittingTitle::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

// Measures the whole text at full size, so a title already shrunk or shortened does not ask for
// less room than it wants.
QSize FittingTitle::sizeHint() const {
    const QFontMetricsF metrics(fontAt(1));
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(full_))), static_cast<int>(std::ceil(metrics.height())));
}

// Room for a few letters at the smallest scale, so a long title does not hold the window wide.
QSize FittingTitle::minimumSizeHint() const {
    const QFontMetricsF metrics(fontAt(minimumScale_));
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("Mm…")))),
                 static_cast<int>(std::ceil(metrics.height())));
}

// Uses the same scale search as fit(), so the height belongs to the font chosen at that width.
int FittingTitle::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(QFontMetricsF(fontAt(scaleFor(width))).height()));
}

// ---- WelcomeView

namespace {

// The mark of a connected user: a check on a faint green square.
class ConnectedBadge : public QWidget {
public:
    explicit ConnectedBadge(QWidget* parent = nullptr) : QWidget(parent) {
        // As large as the mark in WelcomeView, so swapping the two does not move the page.
        setFixedSize(96, 96);
        setAccessibleName(QStringLiteral("Connected"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        fillContinuous(painter, QRectF(rect()), 26, withOpacity(Style::success(), 0.08));
        Symbols::draw(painter, QRectF(rect()), QStringLiteral("checkmark.circle.fill"), Symbols::side(39), Style::success(),
                      SymbolWeight::light);
    }
};

// Fills a pane of the detail column with a page that scrolls only when the window is too short
// for it; returns the page's content, on the window's background, with the panes' margins.
QWidget* scrollingPaneContent(QWidget* pane) {
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    // Both views cast the content's layout back to QVBoxLayout, so its type must not change.
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(52, 52, 52, 52);
    layout->setSpacing(0);
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(verticalScrollPage(content, pane));
    return content;
}

TextLabel* selectableLabel(const QString& text, const QFont& font, ColorRule color, QWidget* parent) {
    auto* label = new TextLabel(text, font, std::move(color), parent);
    label->setSelectable(true);
    return label;
}

}  // namespace

// The widgets start without a parent because the page that holds them is made in the body, where
// they are handed to it.
WelcomeView::WelcomeView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store), mark_(new AppMark(store, 96)), badge_(new ConnectedBadge),
      title_(new FittingTitle(QString(), systemFont(46, QFont::Medium, FontDesign::rounded), -1.8, 0.6)),
      paragraph_(selectableLabel(
          QStringLiteral("DoroVuzeze is a specialized software for backing up your Google Drive to hardware you own. "
                         "Every file is protected. Google Docs, Sheets, and Slides are converted to .docx, .xlsx, and "
                         ".pptx so they stay readable without Google."),
          systemFont(15), Colors::secondary(), nullptr)),
      nextStep_(selectableLabel(QString(), systemFont(14, QFont::Medium), Colors::primary(), nullptr)),
      main_(new TavoButton(QString(), ButtonEmphasis::primary)),
      cancel_(new TavoButton(QStringLiteral("Cancel"), ButtonEmphasis::quiet)),
      count_(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), QString(), systemFont(12),
                             Colors::fixed(Style::success()))) {
    QWidget* content = scrollingPaneContent(this);
    auto* layout = static_cast<QVBoxLayout*>(content->layout());

    layout->addWidget(selectableLabel(QStringLiteral("YOUR FILES, CLOSE TO HOME"),
                                      tracked(systemFont(10, QFont::DemiBold), 2), Colors::secondary(), content),
                      0, Qt::AlignLeft);
    // This spacer and the one above the notes share the spare height, and both may shrink when the
    // window is low.
    layout->addSpacerItem(new QSpacerItem(0, 36, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* markRow = new QHBoxLayout;
    markRow->setContentsMargins(0, 0, 0, 29);
    // Mark and badge share the row; refresh() shows exactly one, and the hidden one takes no
    // space.
    markRow->addWidget(mark_);
    markRow->addWidget(badge_);
    markRow->addStretch();
    layout->addLayout(markRow);

    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title_->setCursor(Qt::IBeamCursor);
    title_->setParent(content);
    layout->addWidget(title_);
    layout->addSpacing(20);

    paragraph_->setParent(content);
    paragraph_->setMaximumLines(0);
    paragraph_->setLineSpacing(6);
    paragraph_->setMaximumWidth(520);
    paragraph_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // As wide as it may be, up to its limit, at the leading edge.
    auto* paragraphRow = new QHBoxLayout;
    paragraphRow->addWidget(paragraph_, 1);
    paragraphRow->addStretch(0);
    layout->addLayout(paragraphRow);

    layout->addSpacing(26);
    nextStep_->setParent(content);
    layout->addWidget(nextStep_, 0, Qt::AlignLeft);

    layout->addSpacing(14);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    main_->setParent(content);
    main_->setLabelPadding(QMarginsF(12, 7, 12, 7));
    main_->label().spacing = 10;
    main_->labelChanged();
    connect(main_, &QAbstractButton::clicked, this, &WelcomeView::pressMain);
    cancel_->setParent(content);
    // Harmless when no sign-in is under way: the store cancels only a token it holds.
    connect(cancel_, &QAbstractButton::clicked, this, [this] { store_.cancelSignIn(); });
    buttons->addWidget(main_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    layout->addLayout(buttons);

    count_->setParent(content);
    count_->textLabel()->setSelectable(true);
    // The gap belongs to the label and not to the layout, so it vanishes when the count is hidden.
    count_->setContentsMargins(0, 15, 0, 0);
    layout->addWidget(count_, 0, Qt::AlignLeft);

    layout->addSpacerItem(new QSpacerItem(0, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* notes = new QHBoxLayout;
    notes->setSpacing(34);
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
        notes_.push_back(note);
        notes->addWidget(note, 0, Qt::AlignTop);
    }
    notes->addStretch();
    layout->addLayout(notes);

    mark_->setParent(content);
    badge_->setParent(content);

    // The store emits changed after every signal it announces, so requests pass through refresh_.
    // The direct call fills in the texts that were left empty above.
    connect(&store_, &AppStore::changed, refresh_, &CoalescedRefresh::request);
    refresh();
}

// Derives the whole pane from the store each time, so it can run at any moment and in any order
// with other changes.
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

    // Waiting outranks connected: with an account present and another sign-in running, the button
    // still shows the wait.
    if (waiting) {
        main_->setText(QStringLiteral("Waiting for Google…"));
        main_->setTrailingSymbol(QString());
    } else {
        main_->setText(connected ? QStringLiteral("Create your first backup") : QStringLiteral("Connect Google account"));
        main_->setTrailingSymbol(QStringLiteral("arrow.right"));
    }
    main_->setBusy(waiting);
    main_->setEnabled(!waiting);
    cancel_->setVisible(waiting);

    count_->setVisible(connected);
    // One account reads "1 Google account connected", two read "2 Google accounts connected".
    count_->setText(QString::number(accounts) + QStringLiteral(" Google account") +
                    (accounts == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" connected"));
}

// Asks the store again instead of relying on the button's text, which may lag behind until the
// next refresh.
void WelcomeView::pressMain() {
    if (store_.isConnecting()) return;
    if (store_.configuration().accounts.empty()) store_.connectAccount(true, std::nullopt);
    else store_.setShowNewUnit(true);
}

// ---- PausedView

PausedView::PausedView(AppStore& store, QWidget* parent)
    : QWidget(parent),
      title_(selectableLabel(QString::fromUtf8(titleText), systemFont(30, QFont::Medium, FontDesign::rounded),
                             Colors::primary(), nullptr)),
      reason_(selectableLabel(QString::fromStdString(store.startUpIssue().value_or(std::string())), systemFont(14),
                              Colors::primary(), nullptr)),
      advice_(selectableLabel(QString::fromUtf8(adviceText), systemFont(13), Colors::secondary(), nullptr)) {
    // The reason was read once, in the initialiser list; this pane does not follow later changes
    // of the store.
    QWidget* content = scrollingPaneContent(this);
    auto* layout = static_cast<QVBoxLayout*>(content->layout());
    // One part of the spare height goes above and two below, so 300 spare pixels put the text 100
    // down, a little above the middle.
    layout->addStretch(1);
    auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 40, content);
    icon->setFontPixels(40, QFont::Light);
    icon->setColor(Colors::fixed(Style::alert()));
    layout->addWidget(icon, 0, Qt::AlignLeft);
    layout->addSpacing(24);
    for (TextLabel* text : {title_, reason_, advice_}) {
        text->setParent(content);
        text->setMaximumLines(0);
        text->setLineSpacing(5);
        text->setMaximumWidth(560);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(text);
        layout->addSpacing(16);
    }
    layout->addStretch(2);
}

}  // namespace dorovuzeze
