/*
 * Runs the application shell inside a test and acts on it as a user would. ShellHarness owns the
 * application and counts its requests to end, while the helpers read menus, find and click message
 * boxes, and answer modal dialogs from timers set up before the dialog opens. Menu lookups depend
 * on menuEntries() giving one text per action, in order. Other helpers start the program as a
 * separate process, bring a unit's pane into view and save pictures once animations have settled.
 */
#include "Shell/ViewShellSupport.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include "Controller/AppStore.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/TextLabel.hpp"
#include "Shell/AppDelegate.hpp"
#include "Shell/DoroVuzezeApp.hpp"
#include "System/UUID.hpp"
#include "ViewTestSupport.hpp"
#include "Window/ContentView.hpp"
#include "Window/UnitDetailView.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze::test {

ShellHarness::ShellHarness(AppTestEnvironment& environment, AppDelegate::Timings quit)
    : ShellHarness(environment.makeStore(), quit) {}

ShellHarness::ShellHarness(std::unique_ptr<AppStore> store, AppDelegate::Timings quit) {
    DoroVuzezeApp::Options options;
    options.quit = quit;
    // The callback keeps a pointer to this harness, so the harness must stay where it was
    // constructed for as long as the application lives.
    options.terminate = [this] { ++terminations_; };
    app_ = std::make_unique<DoroVuzezeApp>(std::move(store), std::move(options));
}

ShellHarness::~ShellHarness() {
    // A question left open by a failed check is not carried into the next test.
    while (QMessageBox* box = openMessageBox()) delete box;
    // Released here, while the counter still exists for a termination reported during the
    // application's own destruction.
    app_.reset();
}

void ShellHarness::start() {
    app_->start();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window()));
}

std::vector<std::string> menuEntries(const QMenu& menu) {
    std::vector<std::string> entries;
    for (const QAction* action : menu.actions()) {
        // A separator still yields an entry, which keeps the positions equal to those in
        // menu.actions().
        if (action->isSeparator()) {
            entries.push_back("-");
            continue;
        }
        QString text = action->text();
        // The doubled mark has to be set aside before single ones are removed: "R&&D" becomes "R",
        // 0x01, "D" and then "R&D", while "&Open" becomes "Open". Removing first would lose both
        // marks and give "RD".
        text.replace("&&", "\x01").remove('&').replace("\x01", "&");
        entries.push_back((QMenu::menuInAction(action) ? "▸ " : "") + text.toStdString());
    }
    return entries;
}

QAction* menuEntry(const QMenu& menu, const std::string& text) {
    const auto entries = menuEntries(menu);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entry i describes action i. With equal texts the first one wins.
        if (entries[i] == text) return menu.actions().at(static_cast<qsizetype>(i));
    }
    return nullptr;
}

QMessageBox* openMessageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Visibility matters because a closed box can remain among the widgets until it is
        // deleted.
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
}

namespace {

// Calls `answer` with the modal dialog of type Dialog once one is open: once, or `untilClosed`
// on every turn until it has closed.
template <class Dialog>
void whenModalOpens(std::function<void(Dialog&)> answer, bool untilClosed) {
    // The timer has no owner and deletes itself, after the single answer or when the dialog
    // finishes.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer, untilClosed] {
        // A modal widget of another type casts to null and is passed over, so the timer keeps
        // looking.
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        if (!untilClosed) {
            // Stopped first, because handling events here or in the answer could otherwise fire
            // the timer again and answer twice.
            timer->stop();
            timer->deleteLater();
            QApplication::processEvents();
        } else if (!timer->property("answering").toBool()) {
            // The property makes the connection to finished happen once, although this code runs
            // again on each tick until the dialog closes.
            timer->setProperty("answering", true);
            QObject::connect(dialog, &QDialog::finished, timer, [timer] {
                timer->stop();
                timer->deleteLater();
            });
        }
        answer(*dialog);
    });
    timer->start(10);
}

}  // namespace

void whenMessageBoxOpens(std::function<void(QMessageBox&)> answer) { whenModalOpens(std::move(answer), false); }

void whenFileDialogOpens(std::function<void(QFileDialog&)> answer) { whenModalOpens(std::move(answer), true); }

void typeFileName(QFileDialog& dialog, const fs::path& file) {
    dialog.setDirectory(QString::fromStdString(file.parent_path().string()));
    // This is the object name inside Qt's own file dialog; a native dialog has no such child and
    // would fail the check below.
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(file.filename().string()));
}

QStringList labelTexts(QWidget* root) {
    QStringList texts;
    for (TextLabel* label : root->findChildren<TextLabel*>()) texts << label->text();
    return texts;
}

void clickButton(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons()) {
        // The whole text has to match, including any mnemonic mark.
        if (button->text() != text) continue;
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

std::unique_ptr<QProcess> launchApplication(const fs::path& program, const fs::path& dataDirectory,
                                            const std::string& busAddress, const QProcessEnvironment& extra,
                                            const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // The order decides who wins. `extra` may replace the offscreen platform set above, but the
    // data directory and the bus address are inserted after it, so values for them in `extra` are
    // overwritten.
    for (const QString& name : extra.keys()) environment.insert(name, extra.value(name));
    environment.insert("TAVO_DATA_DIR", QString::fromStdString(dataDirectory.string()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(busAddress));
    process->setProcessEnvironment(environment);
    process->setProgram(QString::fromStdString(program.string()));
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start();
    // A failed start is reported without ending the test, and the process object is returned
    // either way.
    EXPECT_TRUE(process->waitForStarted(10'000)) << program;
    return process;
}

bool waitForExit(QProcess& process, std::chrono::milliseconds timeout) {
    // Polls the state instead of calling QProcess::waitForFinished(), which would block this
    // thread's event loop. A process that has already ended gives true at once.
    return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
}

UnitDetailView* showUnitWithHistory(AppStore& store, ContentView& view, const UUID& unit) {
    // Used after the selection and again after opening the history, since either may start work
    // whose result reaches the widgets only through further events.
    const auto settleAll = [&store] {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        EXPECT_TRUE(settle(store));
        QApplication::processEvents();
    };
    store.setSelectedUnitID(unit);
    settleAll();
    auto* pane = qobject_cast<UnitDetailView*>(view.detail());
    if (!pane) return nullptr;
    pane->history()->setExpanded(true);
    settleAll();
    return pane;
}

void saveScreenshot(QWidget& widget, const std::string& name) {
    viewtest::settleAnimations(widget.window());
    const fs::path folder = viewtest::artifacts();
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((folder / (name + ".png")).string())));
}

void saveScreenshot(QWidget& window, QWidget& over, const std::string& name, int top) {
    viewtest::settleAnimations(&window);
    viewtest::settleAnimations(over.window());
    const QPixmap below = window.grab();
    const QPixmap shown = over.grab();
    // The height covers whichever reaches lower: a window 600 high with a sheet 700 high at top 50
    // gives 750. The width stays that of the window.
    QImage picture(below.width(), std::max(below.height(), top + shown.height()), QImage::Format_ARGB32);
    picture.fill(window.palette().color(QPalette::Window));
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, below);
    // Painted between the two pictures, so it dims the window but not the sheet.
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 40));
    // Centred by halving the spare width: a sheet 400 wide over a window 1000 wide starts at 300.
    painter.drawPixmap((picture.width() - shown.width()) / 2, top, shown);
    painter.end();
    EXPECT_TRUE(picture.save(QString::fromStdString((viewtest::artifacts() / (name + ".png")).string())));
}

}  // namespace dorovuzeze::test
