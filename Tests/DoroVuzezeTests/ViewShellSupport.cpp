/*
 * Runs the whole application shell over a test's store and gives the tests ways to read its menus,
 * answer its questions and save pictures of it. The harness hands the application a terminate
 * callback that only counts, so quitting can be tested without ending the test process. A test
 * builds the harness, calls start() to show the window, and then acts through the helpers.
 */
#include "ViewShellSupport.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "ViewTestSupport.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze::test {

ShellHarness::ShellHarness(AppTestEnvironment& environment, AppDelegate::Timings quit)
    : ShellHarness(environment.makeStore(), quit) {}

ShellHarness::ShellHarness(std::unique_ptr<AppStore> store, AppDelegate::Timings quit) {
    DoroVuzezeApp::Options options;
    options.quit = quit;
    // Captures this, so the harness must stay where it was built for as long as the application
    // lives.
    options.terminate = [this] { ++terminations_; };
    app_ = std::make_unique<DoroVuzezeApp>(std::move(store), std::move(options));
}

ShellHarness::~ShellHarness() {
    // A question left open by a failed check is not carried into the next test.
    while (QMessageBox* box = openMessageBox()) delete box;
    // The application goes while the counter its callback writes to still exists, whatever the
    // order of the members.
    app_.reset();
}

void ShellHarness::start() {
    app_->start();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window()));
}

std::vector<std::string> menuEntries(const QMenu& menu) {
    std::vector<std::string> entries;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            entries.push_back("-");
            continue;
        }
        QString text = action->text();
        // A single & marks a mnemonic and && stands for a real ampersand, so the pairs are set
        // aside first: "&Save && Quit" becomes "Save & Quit".
        text.replace("&&", "\x01").remove('&').replace("\x01", "&");
        entries.push_back((QMenu::menuInAction(action) ? "▸ " : "") + text.toStdString());
    }
    return entries;
}

// The index carries over because menuEntries() yields exactly one entry per action, separators
// included. A submenu is found only with its "▸ " prefix, the first match wins, and no match gives
// null.
QAction* menuEntry(const QMenu& menu, const std::string& text) {
    const auto entries = menuEntries(menu);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == text) return menu.actions().at(static_cast<qsizetype>(i));
    }
    return nullptr;
}

QMessageBox* openMessageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
}

void clickButton(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() != text) continue;
        // Nothing touches the box after the click, which may close it.
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

void saveScreenshot(QWidget& widget, const std::string& name) {
    const fs::path folder = viewtest::artifacts();
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((folder / (name + ".png")).string())));
}

}  // namespace dorovuzeze::test
