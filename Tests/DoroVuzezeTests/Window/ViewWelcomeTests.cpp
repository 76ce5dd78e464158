// The onboarding pane over a real controller: its two states and the waiting state of a sign-in
// through the fake Google server, its texts and sizes, and the brand mark with and without the
// bundle's image.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPainter>

#include "AppTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Google/OAuthClient.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/SyncUnit.hpp"
#include "SignInSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Window/AppMark.hpp"
#include "Window/FittingTitle.hpp"
#include "Window/WelcomeNote.hpp"
#include "Window/WelcomeView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

const fs::path bundledMark = fs::path(TEST_SOURCE_DIR) / "Resources" / "SidebarMark.png";

// The usual order in a test is to prepare the environment (accounts, client file, scripted
// answer), call start(), then press and check. What start() builds comes from env as it is at that
// moment, so the preparation has to come first.
class ViewWelcome : public ::testing::Test {
protected:
    // Runs before any pane exists. AppMark::bundleImage keeps its first result for a folder, even
    // when the image is missing, so the file has to be in place before the mark is first asked
    // for.
    void SetUp() override { fs::copy_file(bundledMark, env.resources / "SidebarMark.png"); }

    void withAccounts(int count) {
        AppConfiguration stored;
        for (int i = 0; i < count; ++i) {
            const std::string id = "sub-" + std::to_string(i);
            stored.accounts.push_back({id, id + "@example.com", id, false});
        }
        env.writeConfiguration(stored);
    }

    // The store has to settle before the view is built over it, so that the first checks see its
    // loaded state. Calling this again replaces `pane`, and pointers taken from the former pane
    // must not be used afterwards.
    void start(QSize size = {816, 740}) {
        store = env.makeStore();
        ASSERT_TRUE(settle(*store));
        pane = new WelcomeView(*store);
        host = std::make_unique<WindowHost>(pane, size);
        QApplication::processEvents();
    }

    // Two passes, because handling the first events can post new ones, such as a layout request
    // after a text has changed.
    void settleView() {
        QApplication::processEvents();
        QApplication::processEvents();
    }

    // Clicks the middle of the button, given in the button's own coordinates. It doesn't look at
    // whether the button is enabled, which the connecting test uses to press a disabled one.
    void press(QAbstractButton* button) { host->click(button, button->rect().center()); }

    // Lets running animations finish first, so that the saved picture shows the final state and
    // not a frame on the way to it.
    void screenshot(const std::string& name) {
        settleAnimations(&host->window());
        host->window().grab().save(QString::fromStdString((artifacts() / (name + ".png")).string()));
    }

    // The order of these members matters: they are destroyed from the last to the first. The
    // window goes before the store its pane refers to, and the environment, which the scene and
    // the store are made from, goes last.
    AppTestEnvironment env;
    SignInScene signIn{env};
    std::unique_ptr<AppStore> store;
    WelcomeView* pane = nullptr;
    std::unique_ptr<WindowHost> host;
};

}  // namespace

TEST_F(ViewWelcome, WithoutAnAccountItWelcomesAndOffersToConnect) {
    start();
    EXPECT_TRUE(pane->mark()->isVisible());
    EXPECT_TRUE(pane->mark()->hasImage());
    EXPECT_EQ(pane->mark()->size(), QSize(96, 96));
    EXPECT_FALSE(pane->connectedBadge()->isVisible());
    EXPECT_EQ(pane->title()->fullText(), "Welcome to DoroVuzeze");
    EXPECT_EQ(pane->title()->scale(), 1);
    EXPECT_TRUE(pane->paragraph()->isVisible());
    EXPECT_EQ(pane->paragraph()->fullText(),
              "DoroVuzeze is a specialized software for backing up your Google Drive to hardware you own. Every file "
              "is protected. Google Docs, Sheets, and Slides are converted to .docx, .xlsx, and .pptx so they stay "
              "readable without Google.");
    EXPECT_FALSE(pane->paragraph()->isTruncated());
    // Only the upper limit is checked at this window size; the title and paragraph test below
    // checks that a wide window gives exactly 520.
    EXPECT_LE(pane->paragraph()->width(), 520);
    EXPECT_EQ(pane->nextStep()->fullText(), "Start by connecting your Google Drive account.");
    EXPECT_EQ(pane->mainButton()->text(), "Connect Google account");
    EXPECT_EQ(pane->mainButton()->label().trailing.symbol, "arrow.right");
    EXPECT_EQ(pane->mainButton()->emphasis(), ButtonEmphasis::primary);
    EXPECT_FALSE(pane->cancelButton()->isVisible());
    EXPECT_FALSE(pane->accountCount()->isVisible());

    // The three promises, their symbols in the accent's ink.
    const std::vector<WelcomeNote*> notes = pane->notes();
    // An assertion rather than an expectation, since the loop below uses the same index for
    // `expected`, which has three entries.
    ASSERT_EQ(notes.size(), 3u);
    const std::vector<std::pair<QString, QStringList>> expected{
        {"clock.arrow.circlepath", {"History, kept", "Forever by default"}},
        {"doc.text", {"Real documents", "Word, Excel & PowerPoint"}},
        {"lock", {"Yours, always", "Read-only access to Drive"}},
    };
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i]->icon()->symbol(), expected[i].first);
        // The labels are compared as one list, so a missing, additional or swapped text in a note
        // fails as well.
        QStringList texts;
        for (auto* label : notes[i]->findChildren<TextLabel*>()) texts << label->fullText();
        EXPECT_EQ(texts, expected[i].second);
        // The colour is checked twice: exactly, as the value the icon reports, and then in the
        // drawn pixels, with a tolerance of 30 because thin strokes are blended with the
        // background.
        EXPECT_EQ(notes[i]->icon()->shownColor(), ink(AccentTheme::blue, pane->palette()));
        EXPECT_TRUE(contains(grab(notes[i]->icon()), notes[i]->icon()->rect(), color(AccentTheme::blue), 30));
    }
    // Every text of the pane can be selected.
    for (auto* label : pane->findChildren<QLabel*>())
        if (label->isVisible()) {
            // The flags are a bit mask, so this tests the one bit for the mouse and lets a label
            // have others, such as selection by keyboard.
            EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse) << label->text().toStdString();
        }
    screenshot("Welcome-NoAccount");
}

// Runs the same checks for one and for two accounts, since the count's text differs between
// singular and plural.
TEST_F(ViewWelcome, WithAccountsItCountsThemAndLeadsToTheFirstBackup) {
    for (const auto& [count, text] :
         std::vector<std::pair<int, QString>>{{1, "1 Google account connected"}, {2, "2 Google accounts connected"}}) {
        SCOPED_TRACE(count);
        // The window goes first, as its pane still refers to the store. Both are gone before the
        // configuration is written again, so the second round starts from the new file alone.
        host.reset();
        store.reset();
        withAccounts(count);
        start();
        EXPECT_FALSE(pane->mark()->isVisible());
        EXPECT_TRUE(pane->connectedBadge()->isVisible());
        EXPECT_EQ(pane->title()->fullText(), "You are connected!");
        EXPECT_FALSE(pane->paragraph()->isVisible());
        EXPECT_EQ(pane->nextStep()->fullText(), "Next, create your first backup.");
        EXPECT_EQ(pane->mainButton()->text(), "Create your first backup");
        EXPECT_EQ(pane->mainButton()->label().trailing.symbol, "arrow.right");
        ASSERT_TRUE(pane->accountCount()->isVisible());
        EXPECT_EQ(pane->accountCount()->textLabel()->fullText(), text);
        EXPECT_EQ(pane->accountCount()->symbolView()->symbol(), "checkmark.circle.fill");

        // The badge: a faint green square with the check in green.
        const QImage badge = grab(pane->connectedBadge());
        const QColor window = host->window().palette().color(QPalette::Window);
        // The point (8, 48) lies near the left edge, away from the check, so it shows only the
        // square: the success colour at 8 % over the window's background.
        EXPECT_COLOR_NEAR(badge.pixelColor(8, 48), composite(window, withOpacity(Style::success(), 0.08)), 2);
        // The check is looked for in the 36 by 36 area around (48, 48) instead of at one point, so
        // the test doesn't depend on where exactly its stroke runs.
        EXPECT_COLOR_NEAR(extremePixel(badge, QRect(30, 30, 36, 36), window), Style::success(), 20);
        if (count == 1) screenshot("Welcome-OneAccount");

        // With an account present the same button opens the new backup and must not begin another
        // sign-in.
        press(pane->mainButton());
        EXPECT_TRUE(store->showNewUnit());
        EXPECT_FALSE(store->isConnecting());
    }
}

// No answer is scripted for the browser here, unlike in the next test, so the sign-in stays open
// until it is cancelled.
TEST_F(ViewWelcome, ConnectingWaitsForGoogleAndCancelEndsTheSignInQuietly) {
    start();
    press(pane->mainButton());
    ASSERT_TRUE(store->isConnecting());
    settleView();
    // The page is opened some time after the press, so the test waits for the first URL;
    // lastPage() needs one to read.
    ASSERT_TRUE(waitUntil([&] { return !signIn.browser.openedURLs().empty(); }));
    const AuthorizationPage page = signIn.lastPage();
    // The item holds several scopes in one text, hence the search inside it. An absent item
    // becomes an empty text, in which nothing is found, and the check fails.
    EXPECT_NE(page.item("scope").value_or("").find(GoogleScopes::send), std::string::npos) << "asks to send e-mail";

    EXPECT_EQ(pane->mainButton()->text(), "Waiting for Google…");
    EXPECT_TRUE(pane->mainButton()->label().busy);
    EXPECT_TRUE(pane->mainButton()->label().trailing.symbol.isEmpty());
    EXPECT_FALSE(pane->mainButton()->isEnabled());
    ASSERT_TRUE(pane->cancelButton()->isVisible());
    EXPECT_EQ(pane->cancelButton()->emphasis(), ButtonEmphasis::quiet);
    EXPECT_GT(pane->cancelButton()->x(), pane->mainButton()->geometry().right());
    screenshot("Welcome-Connecting");

    // A press of the disabled button starts nothing more.
    press(pane->mainButton());
    // Still the one URL from the first press.
    EXPECT_EQ(signIn.browser.openedURLs().size(), 1u);

    press(pane->cancelButton());
    // Cancelling ends the sign-in in the background, so the state is waited for, and the view then
    // gets its turn to follow it.
    ASSERT_TRUE(waitUntil([&] { return !store->isConnecting(); }));
    settleView();
    // A cancelled sign-in is no error: no message is left, no account is stored, and the pane is
    // back at its first state, ready for another try.
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_TRUE(store->configuration().accounts.empty());
    EXPECT_EQ(pane->mainButton()->text(), "Connect Google account");
    EXPECT_FALSE(pane->mainButton()->label().busy);
    EXPECT_TRUE(pane->mainButton()->isEnabled());
    EXPECT_FALSE(pane->cancelButton()->isVisible());
}

TEST_F(ViewWelcome, AFinishedSignInTurnsThePaneIntoItsConnectedState) {
    signIn.fakeAuth.addAccount(profileOf(ann()));
    signIn.answer = [this](const AuthorizationPage& page) {
        // The code has to be known to the fake server before the callback is called, since the
        // application may exchange it as soon as it arrives. The page's own scope is handed back,
        // so everything asked for is granted, and the page's state is repeated for the application
        // to match.
        signIn.fakeAuth.addCode("code-ann", "sub-ann", page.item("scope").value_or(""), "refresh-ann");
        get(page.redirectPort(), "/?state=" + page.state() + "&code=code-ann");
    };
    start();
    press(pane->mainButton());
    ASSERT_TRUE(waitUntil([&] { return !store->isConnecting(); }));
    settleView();
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_EQ(pane->title()->fullText(), "You are connected!");
    EXPECT_EQ(pane->accountCount()->textLabel()->fullText(), "1 Google account connected");
    EXPECT_EQ(pane->mainButton()->text(), "Create your first backup");
}

TEST_F(ViewWelcome, WithoutAClientConnectingAsksForTheClientFile) {
    // Done before start(), so that the store is made without a client file.
    fs::remove(env.resources / "GoogleOAuth.json");
    start();
    press(pane->mainButton());
    ASSERT_TRUE(waitUntil([&] { return env.chooser->fileRequests.size() == 1; }));
    EXPECT_FALSE(store->isConnecting());
    EXPECT_TRUE(signIn.browser.openedURLs().empty());
}

TEST_F(ViewWelcome, TheTitleShrinksOnOneLineAndTheParagraphStaysWithinItsWidth) {
    // Wide enough for the title at full size and for the paragraph to reach its limit.
    start({1400, 900});
    EXPECT_EQ(pane->paragraph()->width(), 520);
    const int fullHeight = pane->title()->height();
    host->resize(QSize(620, 900));
    const double scale = pane->title()->scale();
    EXPECT_LT(scale, 1);
    // The scale stays between the lower limit of 0.6 and 1, and the text below is still the whole
    // title: it has shrunk and has not been cut.
    EXPECT_GE(scale, 0.6);
    EXPECT_LT(pane->title()->height(), fullHeight);
    EXPECT_EQ(pane->title()->text(), "Welcome to DoroVuzeze");
    // The advance is fractional and the widget's width a whole number, so one pixel is allowed for
    // rounding.
    EXPECT_LE(QFontMetricsF(pane->title()->font()).horizontalAdvance(pane->title()->text()),
              pane->title()->width() + 1);
}

TEST(FittingTitle, ShrinksToItsLimitBeforeItIsCut) {
    auto* title =
        new FittingTitle("Welcome to DoroVuzeze", systemFont(46, QFont::Medium, FontDesign::rounded), -1.8, 0.6);
    // 2000 pixels leave room for the whole title, so the first checks see it unscaled.
    Host host(title, false, QSize(2000, 60));
    EXPECT_EQ(title->scale(), 1);
    EXPECT_EQ(pixelSize(title->font()), 46);
    // Measured while the scale is still 1; the widths below are fractions of this one.
    const double natural = QFontMetricsF(title->font()).horizontalAdvance(title->fullText());
    // Both fractions are above the limit of 0.6, so shrinking alone makes the title fit: at 0.7
    // the 46 pixels become about 32, and no letter is lost.
    for (const double fraction : {0.9, 0.7}) {
        title->setFixedWidth(static_cast<int>(natural * fraction));
        QApplication::processEvents();
        EXPECT_NEAR(title->scale(), fraction, 0.05);
        EXPECT_EQ(title->text(), title->fullText());
        EXPECT_LE(QFontMetricsF(title->font()).horizontalAdvance(title->text()), title->width());
    }
    // 0.4 is below the limit. The scale stops at 0.6, which gives 46 × 0.6 = 27.6, so 28 pixels,
    // and what still doesn't fit is replaced by an ellipsis, while fullText() keeps the whole
    // title.
    title->setFixedWidth(static_cast<int>(natural * 0.4));
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(title->scale(), 0.6);
    EXPECT_EQ(pixelSize(title->font()), 28);
    EXPECT_TRUE(title->text().endsWith(QStringLiteral("…")));
    EXPECT_EQ(title->text().count('\n'), 0);
    EXPECT_EQ(title->fullText(), "Welcome to DoroVuzeze");
}

TEST(AppMark, DrawsTheImageOrTheCloudOnAFaintSquare) {
    const std::optional<QImage> image = AppMark::readImage(bundledMark);
    ASSERT_TRUE(image);
    // A square picture can be stretched over the square mark without distortion.
    EXPECT_EQ(image->width(), image->height());

    auto* withImage = new AppMark(image, 96);
    auto* withoutImage = new AppMark(std::nullopt, 96);
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(withImage);
    layout->addWidget(withoutImage);
    Host host(holder);
    const QColor window = host.window().palette().color(QPalette::Window);

    // The image, stretched over the square.
    const QImage drawn = grab(withImage);
    const QImage expected = image->scaled(96, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The picture may have transparent pixels, so each expected colour is first laid over the
    // window's background. The points are spread out, so a shifted or wrongly scaled picture would
    // show.
    for (const QPoint at : {QPoint(48, 20), QPoint(20, 60), QPoint(48, 48), QPoint(80, 80)})
        EXPECT_COLOR_NEAR(drawn.pixelColor(at), composite(window, expected.pixelColor(at)), 3);
    EXPECT_EQ(withImage->accessibleName(), "DoroVuzeze");

    // Without it: the primary colour at 6 % on a continuous square, the cloud in the primary colour.
    const QImage fallback = grab(withoutImage);
    // This point is near the upper edge, above the cloud. On a white window, black at 6 % gives
    // about 255 × 0.94 = 240 in each channel.
    EXPECT_COLOR_NEAR(fallback.pixelColor(48, 4), composite(window, withOpacity(QColor(Qt::black), 0.06)), 2);
    EXPECT_COLOR_NEAR(fallback.pixelColor(1, 1), window, 2) << "its corners are rounded";
    EXPECT_COLOR_NEAR(fallback.pixelColor(48, 52), QColor(Qt::black), 20) << "the cloud";
    EXPECT_TRUE(withoutImage->accessibleName().isEmpty());

    // Both marks side by side with a gap of 20, for viewing: two marks of 96 pixels make a picture
    // 212 wide.
    QImage both(drawn.width() + fallback.width() + 20, 96, QImage::Format_ARGB32);
    both.fill(window);
    QPainter painter(&both);
    painter.drawImage(0, 0, drawn);
    painter.drawImage(drawn.width() + 20, 0, fallback);
    // The painter has to let go of the image before it is saved.
    painter.end();
    both.save(QString::fromStdString((artifacts() / "AppMark.png").string()));
}

TEST(AppMark, TheBundleImageIsReadOnceAndAnythingButAnImageGivesTheSymbolMark) {
    TestFolder folder;
    const fs::path resources = folder / "Resources";
    fs::create_directories(resources);

    EXPECT_FALSE(AppMark::readImage(resources / "SidebarMark.png")) << "missing";
    writeTextFile(resources / "SidebarMark.png", "not a picture");
    EXPECT_FALSE(AppMark::readImage(resources / "SidebarMark.png")) << "unreadable";
    // mkfifo fails when the name is already taken, so the text file has to go first.
    fs::remove(resources / "SidebarMark.png");
    ASSERT_EQ(::mkfifo((resources / "SidebarMark.png").c_str(), 0600), 0);
    // Opening a pipe to read blocks until somebody opens it to write. Nobody does here, so an
    // attempt would hang the test instead of failing it.
    EXPECT_FALSE(AppMark::readImage(resources / "SidebarMark.png")) << "a pipe is never opened";
    fs::remove(resources / "SidebarMark.png");

    fs::copy_file(bundledMark, resources / "SidebarMark.png");
    // The failures above went through readImage, which keeps nothing, so this is the folder's
    // first bundleImage call and finds the real picture.
    const std::optional<QImage>& first = AppMark::bundleImage(resources);
    ASSERT_TRUE(first);
    fs::remove(resources / "SidebarMark.png");
    const std::optional<QImage>& again = AppMark::bundleImage(resources);
    // The same address, with the file already deleted, shows that the kept result is returned and
    // nothing is read again.
    EXPECT_EQ(&again, &first);
    EXPECT_TRUE(again);

    // A second folder, because results are kept for each folder: the picture kept for the first
    // one must not appear here.
    const fs::path empty = folder / "Empty";
    fs::create_directories(empty);
    EXPECT_FALSE(AppMark::bundleImage(empty));
    fs::copy_file(bundledMark, empty / "SidebarMark.png");
    EXPECT_FALSE(AppMark::bundleImage(empty)) << "its absence is kept too";
}
