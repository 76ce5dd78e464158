// Names that come from the user, Drive, a file or a server, shown in every view: each label and
// tooltip reads them as written, and nothing in them is ever taken as markup. The names hold
// HTML, an image that would be loaded, entities, right-to-left controls, control characters and
// a very long run, each with a marker that tells where it went.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolTip>

#include "AppTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/TextLabel.hpp"
#include "Kit/ToolTips.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Sheets/PreferencesView.hpp"
#include "Sheets/UnitSettingsView.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "ViewStateTour.hpp"
#include "ViewTestSupport.hpp"
#include "Window/ContentView.hpp"
#include "Window/MountBanner.hpp"
#include "Window/UnitDetailView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

// One hostile text: where it is found by its marker, and the part of it (its last path
// component) that must be read as written wherever the marker shows.
struct Hostile {
    QString text;
    QString marker;
    bool path = false;  // a path, of which a view may show the last component alone
    QString core() const { return path ? text.mid(text.lastIndexOf(QLatin1Char('/')) + 1) : text; }
};

QString normalized(QString text) {
    text.replace(QChar(0x2028), QLatin1Char('\n'));
    text.replace(QChar(0x2029), QLatin1Char('\n'));
    return text;
}

bool readAsRichText(const QString& text, Qt::TextFormat format) {
    return format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
}

// What a person reads of a text shown in this format.
QString reads(const QString& text, Qt::TextFormat format) {
    if (!readAsRichText(text, format)) return text;
    QTextDocument document;
    document.setHtml(text);
    return normalized(document.toPlainText());
}

// Walks shown widgets and collects every place where a hostile text is not read as written.
class MarkupCheck {
public:
    explicit MarkupCheck(std::vector<Hostile> hostile) : hostile_(std::move(hostile)) {}

    // A text shown in `format`; `cut` when the widget shows only part of it on purpose.
    void text(const QString& where, const QString& shown, Qt::TextFormat format, bool cut = false) {
        ++checked_;
        const bool rich = readAsRichText(shown, format);
        const QString read = reads(shown, format);
        for (const Hostile& h : hostile_) {
            if (read.contains(h.marker)) ++named_;
            const bool markup = h.core().contains(QLatin1Char('<')) || h.core().contains(QLatin1Char('&'));
            if (rich && (shown.contains(h.text) || (markup && shown.contains(h.core()))))
                faults_ << where + ": read as markup: " + shown.left(160);
            if (!cut && read.contains(h.marker) && !read.contains(h.core()))
                faults_ << where + ": does not read as written: " + read.left(160);
        }
        // The first hostile text's markup read as entities: escaped once too often.
        if (read.contains(QStringLiteral("&lt;b&gt;"))) faults_ << where + ": escaped twice: " + read.left(160);
    }

    // Every shown label and tooltip inside `root` (and `root` itself), and the tooltips of the
    // rows of every item view.
    void walk(QWidget* root, const QString& where) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* widget : widgets) {
            if (!widget->isVisible()) continue;
            const QString name = where + " / " + QString::fromLatin1(widget->metaObject()->className());
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                const auto* kit = qobject_cast<TextLabel*>(label);
                text(name, label->text(), label->textFormat(), kit && kit->isTruncated());
            }
            if (!widget->toolTip().isEmpty()) text(name + " tooltip", tooltipOf(widget, widget->rect()), Qt::AutoText);
            if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
                for (int row = 0; view->model() && row < view->model()->rowCount(view->rootIndex()); ++row) {
                    const QRect rect = view->visualRect(view->model()->index(row, 0, view->rootIndex()));
                    if (!rect.isValid()) continue;
                    const QString shown = tooltipOf(view->viewport(), rect);
                    if (!shown.isEmpty()) text(name + " row tooltip", shown, Qt::AutoText);
                }
            }
        }
        QToolTip::hideText();
    }

    const QStringList& faults() const { return faults_; }
    int checked() const { return checked_; }
    // How many texts showed a hostile text's marker.
    int named() const { return named_; }

private:
    // What the tooltip shows when the pointer rests over `area` of the widget.
    static QString tooltipOf(QWidget* widget, const QRect& area) {
        QToolTip::hideText();
        const QPoint local = area.center();
        QHelpEvent help(QEvent::ToolTip, local, widget->mapToGlobal(local));
        QApplication::sendEvent(widget, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    std::vector<Hostile> hostile_;
    QStringList faults_;
    int checked_ = 0;
    int named_ = 0;
};

QString joined(const QStringList& faults) { return faults.join(QLatin1Char('\n')); }

std::string str(const QString& text) { return text.toStdString(); }

void expectReadAsWritten(const MarkupCheck& check) {
    EXPECT_TRUE(check.faults().empty()) << str(joined(check.faults()));
    EXPECT_GT(check.checked(), 10);
}

// A configuration full of hostile names, a real image that markup would load, and a fake Drive
// whose drives and folders carry them too.
class PlainText : public ::testing::Test {
protected:
    void SetUp() override {
        QImage mark(8, 8, QImage::Format_ARGB32);
        mark.fill(Qt::red);
        ASSERT_TRUE(mark.save(QString::fromStdString(image.string())));
        // A destination whose path holds an image tag naming that image: "…/<img src="/…/mark.png">NAS".
        fs::path nested = env.folder / "Disks" / "<img src=\"";
        for (const auto& part : image.relative_path()) nested /= part;
        nestedDestination = nested.parent_path() / (nested.filename().string() + "\">NAS zq08");
        fs::create_directories(nestedDestination);
        fs::create_directories(boldDestination);

        hostile = {
            {QStringLiteral("<b>Bold</b> & <i>Co</i> zq01"), "zq01"},
            {QStringLiteral("<img src=\"%1\">Photos zq02").arg(QString::fromStdString(image.string())), "zq02"},
            {QStringLiteral("&lt;tag&gt; &amp; entities zq03"), "zq03"},
            {QString::fromUtf8("\u202E\u200Fright to left zq04\u202C"), "zq04"},
            {QStringLiteral("Tab\there, bell\a, line\nbreak zq05"), "zq05"},
            {QString(300, QLatin1Char('W')) + QStringLiteral(" <u>long</u> zq06"), "zq06"},
            {QStringLiteral("<b>ann</b>@example.com zq07"), "zq07"},
            {QString::fromStdString(nestedDestination.string()), "zq08", true},
            {QString::fromStdString(boldDestination.string()), "zq09", true},
            {QStringLiteral("The file \u201C<b>Q1</b>.txt zq10\u201D could not be read."), "zq10"},
            {QStringLiteral("<font color=red>Mount</font> failed zq11"), "zq11"},
            {QStringLiteral("<b>project</b>-") + QString(120, QLatin1Char('p')) + QStringLiteral(" zq12"), "zq12"},
            {QStringLiteral("<a href=\"https://example.com\">link</a> zq13"), "zq13"},
        };
        env.environment.endpoints = google.endpoints();
        env.writeBundledClient(str(hostile[11].text));
        for (const Hostile& h : {hostile[0], hostile[3], hostile[5]})
            drive.addSharedDrive("drive-" + str(h.marker), str(h.text));
        drive.add(FakeDrive::folder("folder-zq01", str(hostile[1].text), "root"));
        drive.add(FakeDrive::folder("folder-zq02", str(hostile[4].text), "root"));

        account = {"sub-ann", str(hostile[6].text), str(hostile[12].text), true};
        AppConfiguration configuration;
        configuration.accounts = {account};
        SyncUnit first = makeUnit(str(hostile[0].text), account.id, nestedDestination);
        first.source = DriveLocation{"folder-zq01", str(hostile[1].text), std::nullopt};
        SyncUnit second = makeUnit(str(hostile[5].text), account.id, boldDestination);
        second.source = DriveLocation{"drive-zq04", str(hostile[3].text), std::string("drive-zq04")};
        SyncUnit third = makeUnit(str(hostile[4].text), account.id, env.folder / "Plain Disk");
        configuration.units = {first, second, third};
        RunRecord failed = makeRun(first, RunOutcome::failed, false, false);
        failed.detail = str(hostile[9].text);
        configuration.runs = {failed};
        configuration.email = EmailSettings{EmailProvider::gmail, account.id, str(hostile[2].text)};
        env.writeConfiguration(configuration);
        storeToken(account, driveScope());
        store = env.makeStore();
        ASSERT_TRUE(settle(*store));
    }

    void settleViews() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        ASSERT_TRUE(settle(*store));
        QApplication::processEvents();
    }

    AppTestEnvironment env;
    FakeGoogleServer google;
    FakeDrive& drive = FakeDrive::of(google);
    fs::path image = env.folder / "mark.png";
    fs::path nestedDestination;
    fs::path boldDestination = env.folder / "Disks" / "<b>Bold</b> disk zq09";
    std::vector<Hostile> hostile;
    GoogleAccount account;
    std::unique_ptr<AppStore> store;
};

}  // namespace

TEST(PlainTextCheck, FindsALabelLeftToReadMarkupAndATooltipShownRaw) {
    // The check itself: a label at Qt's automatic format and a tooltip Qt shows as it is.
    const Hostile bold{QStringLiteral("<b>Bold</b> zq01"), "zq01"};
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    auto* automatic = new QLabel(bold.text);
    layout->addWidget(automatic);
    auto* plain = new QLabel(bold.text);
    plain->setTextFormat(Qt::PlainText);
    layout->addWidget(plain);
    Host host(root);

    MarkupCheck faulty({bold});
    faulty.walk(root, "root");
    ASSERT_EQ(faulty.faults().size(), 2) << str(joined(faulty.faults()));
    EXPECT_TRUE(faulty.faults()[0].contains("read as markup"));
    EXPECT_TRUE(faulty.faults()[1].contains("does not read as written"));

    automatic->setTextFormat(Qt::PlainText);
    root->setToolTip(bold.text);
    MarkupCheck mended({bold});
    mended.walk(root, "root");
    EXPECT_TRUE(mended.faults().empty()) << str(joined(mended.faults()));

    // Qt's own way of showing a tooltip reads the same text as markup.
    QToolTip::showText(root->mapToGlobal(QPoint(4, 4)), bold.text, root);
    MarkupCheck raw({bold});
    raw.text("raw tooltip", QToolTip::text(), Qt::AutoText);
    EXPECT_EQ(raw.faults().size(), 2);
    QToolTip::hideText();
}

TEST(PlainTextCheck, TheKitsTooltipReadsEveryCharacterAsWritten) {
    for (const QString& text : {QStringLiteral("plain"), QStringLiteral("<b>x</b> & y"), QStringLiteral("a  b\n\tc <"),
                                QStringLiteral("&lt; &amp;")}) {
        const QString shown = plainToolTip(text);
        EXPECT_EQ(str(reads(shown, Qt::AutoText)), str(text));
    }
    EXPECT_EQ(plainToolTip(QStringLiteral("Use Teal")), QStringLiteral("Use Teal"));
}

TEST_F(PlainText, TheWindowShowsEveryNameAsWritten) {
    auto* view = new ContentView(*store);
    WindowHost host(view);
    MarkupCheck check(hostile);
    for (const SyncUnit& unit : store->configuration().units) {
        ASSERT_NE(showUnitWithHistory(*store, *view, unit.id), nullptr);
        check.walk(&host.window(), QString::fromStdString("window of " + unit.id.string()));
    }
    // A destination problem that names the path.
    store->setSelectedUnitID(store->configuration().units.front().id);
    settleViews();
    store->setDestinationIssue("The folder \u201C" + nestedDestination.string() + "\u201D could not be read.");
    settleViews();
    ASSERT_TRUE(qobject_cast<UnitDetailView*>(view->detail())->destinationIssueLabel()->isVisible());
    check.walk(&host.window(), "destination issue");

    store->setMountIssue(str(hostile[10].text));
    settleViews();
    ASSERT_TRUE(view->banner()->isVisible());
    check.walk(&host.window(), "mount banner");

    store->setErrorMessage(str(hostile[9].text) + " " + nestedDestination.string());
    settleViews();
    ASSERT_NE(view->errorAlert(), nullptr);
    check.walk(view->errorAlert(), "error alert");
    view->errorAlert()->reject();
    settleViews();

    auto* pane = qobject_cast<UnitDetailView*>(view->detail());
    pane->scrollArea()->ensureWidgetVisible(pane->removeButton());
    clickThroughWindow(pane->removeButton());
    auto* removal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(removal, nullptr);
    EXPECT_TRUE(removal->text().contains(hostile[0].text));
    check.walk(removal, "removal alert");
    removal->reject();
    expectReadAsWritten(check);
}

TEST_F(PlainText, TheSheetsShowEveryNameAsWritten) {
    SheetHost host;
    MarkupCheck check(hostile);

    // The new backup: the account, the drives and folders Drive lists, the chosen destination.
    env.chooser->folders.push_back(boldDestination);
    auto* sheet = host.open(new NewUnitView(*store, &host.window()));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && !sheet->roots().empty(); }));
    settleViews();
    check.walk(sheet, "new backup, top level");
    const auto& roots = sheet->roots();
    const auto myDrive =
        std::find_if(roots.begin(), roots.end(), [](const DriveLocation& l) { return l.id == "root"; });
    ASSERT_NE(myDrive, roots.end());
    sheet->open(*myDrive);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && sheet->folders().size() == 2; }));
    settleViews();
    check.walk(sheet, "new backup, My Drive");
    sheet->open(sheet->folders().front());
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    sheet->useCurrentFolder();
    sheet->chooseDestination();
    ASSERT_TRUE(waitUntil([&] { return sheet->destination().has_value(); }));
    settleViews();
    check.walk(sheet, "new backup, ready");
    sheet->reject();
    settleViews();

    // The settings, every tab, the developer connection open.
    for (const int tab : {0, 1, 2}) {
        store->setSettingsTab(tab);
        auto* settings = host.open(new PreferencesView(*store, &host.window()));
        for (auto* section : settings->findChildren<DisclosureSection*>()) section->setExpanded(true);
        settleViews();
        check.walk(settings, QStringLiteral("settings tab %1").arg(tab));
        settings->reject();
        settleViews();
    }

    // One backup's settings.
    auto* unitSheet = host.open(new UnitSettingsView(*store, store->configuration().units.front(), &host.window()));
    settleViews();
    check.walk(unitSheet, "backup settings");
    unitSheet->reject();
    expectReadAsWritten(check);
}

// Where something is amiss, the names the user gave (the backup, its destination, the folder
// restored into, the data folder, the folder the program lives in) read as written: in the paused
// window and its alert, the pane of a destination gone, the alerts that name a folder or an
// address, the settings row that names the program's folder, the quit question, and the
// new-backup sheet while it creates.
TEST(PlainTextTour, EveryPlaceMetWhenSomethingIsAmissShowsNamesAsWritten) {
    // A name for files and folders too: markup without a slash.
    const Hostile name{QStringLiteral("<img src=\"mark.png\"><b>Bold &amp; \u202Eright zq14"), "zq14"};
    MarkupCheck check({name});
    // Places that show none of the user's names (the address is the program's own).
    const std::vector<std::string> unnamed{"sign-in address", "client file", "quit question"};
    StateTour tour(false, str(name.text));
    int places = 0;
    tour.all([&](QWidget& shown, const std::string& where) {
        const int before = check.named();
        check.walk(&shown, QString::fromStdString(where));
        const bool named = std::none_of(unnamed.begin(), unnamed.end(),
                                        [&](const std::string& u) { return where.find(u) != std::string::npos; });
        if (named) {
            EXPECT_GT(check.named(), before) << where << ": the name is not shown";
        }
        ++places;
    });
    EXPECT_EQ(places, 9);
    expectReadAsWritten(check);
}
