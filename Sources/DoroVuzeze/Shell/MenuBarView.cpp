// The tray item's menu.
#include "Shell/MenuBarView.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "Controller/AppStore.hpp"
#include "Model/SyncUnit.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "Shell/SymbolIcon.hpp"
#include "System/Unicode.hpp"

namespace dorovuzeze {

namespace {

// Data texts shown verbatim: "&" would otherwise mark a mnemonic and a tab start the shortcut column.
QString menuText(const std::string& text) {
    // Both replacements work on a copy, so the stored name stays as it is: "R&D", a tab and "x"
    // become "R&&D x", which the menu draws as "R&D x".
    QString result = QString::fromStdString(text);
    result.replace('&', "&&");
    result.replace('\t', ' ');
    return result;
}

// Adds a line that informs but can't be chosen. The menu is the parent of the new action, which is
// what rebuild() checks before it deletes a line.
QAction* addLine(QMenu& menu, const QString& text) {
    QAction* line = menu.addAction(text);
    line->setEnabled(false);
    return line;
}

}  // namespace

MenuBarView::MenuBarView(AppStore& store, QObject* parent)
    : QObject(parent), store_(store), menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName("menuBarMenu");
    connect(&store_, &AppStore::activeUnitIDChanged, this, &MenuBarView::rebuild);
    connect(&store_, &AppStore::configurationChanged, this, &MenuBarView::rebuild);
    connect(&store_, &AppStore::mountedChanged, this, &MenuBarView::rebuild);
    // Progress changes only the text of the first line, so it skips the rebuild and leaves the
    // other actions in place. The three signals above can change which lines exist.
    connect(&store_, &AppStore::progressChanged, this, &MenuBarView::updateStatus);
    rebuild();
}

// Defined here because the header only declares QMenu, and the unique_ptr needs the complete type
// to delete it.
MenuBarView::~MenuBarView() = default;

void MenuBarView::rebuild() {
    // Deleted later: the rebuild may run inside the signal of one of the old actions.
    for (QAction* old : menu_->actions()) {
        // Taken out at once although deletion waits, so old lines never stand beside the new ones.
        menu_->removeAction(old);
        // A submenu's action belongs to the submenu and goes with it. The parent check below keeps
        // that action from being scheduled on its own.
        if (QMenu* submenu = QMenu::menuInAction(old)) submenu->deleteLater();
        if (old->parent() == menu_.get()) old->deleteLater();
    }

    // status_ must point to the new line before updateStatus() runs, since the old one is already
    // due for deletion.
    status_ = addLine(*menu_, {});
    updateStatus();
    connect(menu_->addAction("Open DoroVuzeze"), &QAction::triggered, this, &MenuBarView::openWindowRequested);
    menu_->addSeparator();

    const bool running = store_.activeUnitID().has_value();
    for (const SyncUnit& unit : store_.configuration().units) {
        QAction* backUp = menu_->addAction("Back up " + menuText(unit.name));
        backUp->setEnabled(!running);
        connect(backUp, &QAction::triggered, this, [this, id = unit.id] {
            // Found again by id: the menu may be older than the configuration.
            if (const SyncUnit* current = store_.unit(id)) store_.run(SyncUnit(*current), 0);
        });
    }
    if (running) connect(menu_->addAction("Cancel backup"), &QAction::triggered, &store_, &AppStore::cancelBackup);

    addMountedSnapshots();

    if (const int pending = store_.pendingEmails(); pending >= 1) {
        addLine(*menu_, QString::number(pending) + pendingEmailsSuffix);
    }
    menu_->addSeparator();
    connect(menu_->addAction("Settings…"), &QAction::triggered, this, &MenuBarView::settingsRequested);
    QAction* quit = menu_->addAction("Quit DoroVuzeze");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &MenuBarView::quitRequested);
}

void MenuBarView::addMountedSnapshots() {
    // Leaves before the separator and the heading, so neither appears without entries under it.
    if (store_.mounted().empty()) return;
    std::vector<SnapshotMount::Mounted> snapshots;
    for (const auto& [id, entry] : store_.mounted()) snapshots.push_back(entry);
    // Snapshots with equal names keep the order in which the store lists them.
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const auto& a, const auto& b) { return compareNFC(a.displayName, b.displayName) < 0; });

    menu_->addSeparator();
    addLine(*menu_, "Mounted snapshots");
    for (const auto& snapshot : snapshots) {
        // A child of menu_, so it dies with the menu if no rebuild removes it first. The lambdas
        // capture the id by value because the sorted list ends with this method.
        auto* submenu = new QMenu(menuText(snapshot.displayName), menu_.get());
        connect(submenu->addAction("Open in the file manager"), &QAction::triggered, this,
                [this, id = snapshot.id] { store_.openMounted(id); });
        connect(submenu->addAction(symbolIcon("eject"), "Eject"), &QAction::triggered, this,
                [this, id = snapshot.id] { store_.eject(id); });
        menu_->addMenu(submenu);
    }
}

void MenuBarView::updateStatus() {
    if (!status_) return;
    status_->setText(store_.activeUnitID() ? menuText(store_.progress()) : QString(idleStatus));
}

}  // namespace dorovuzeze
