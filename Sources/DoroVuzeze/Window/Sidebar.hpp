#pragma once
// The window's sidebar: the brand header, the list of backups and the Settings button.
#include <QWidget>

#include "Kit/BorderlessButton.hpp"
#include "Kit/KeyboardFocus.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "System/UUID.hpp"

class QListView;
class QVariantAnimation;

namespace dorovuzeze {

class AppStore;

// What the sidebar's list gives for each backup besides its name (Qt::DisplayRole).
namespace SidebarRole {
enum : int {
    status = Qt::UserRole + 1,  // the schedule summary, or "Stopped · reconnect"
    connected,                  // the account's tokens are stored
    running,                    // this backup runs now
    selected,                   // this backup is the selected one
    unitID,                     // the unit's id as text
};
}  // namespace SidebarRole

// The sidebar: the brand header, the list of backups, the Settings button.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(AppStore& store, QWidget* parent = nullptr);

    QListView* list() const { return list_; }
    TavoButton* newUnitButton() const { return add_; }
    BorderlessButton* settingsButton() const { return settings_; }
    TextLabel* emptyText() const { return empty_; }
    bool settingsHovered() const { return settingsHovered_; }
    // Whether the list shows its focus mark (on its current row).
    bool listFocusShown() const;
    // The spinner's phase of the running backup's row, in turns.
    double spinnerPhase() const;

    // Shows the store's units, selection and states; rows that did not change are not redrawn.
    void refresh();

    // The sidebar's material, a shade apart from the window, and the hairline at its edge.
    static QColor background(const QPalette& palette);
    static QColor edge(const QPalette& palette);
    // The fill behind the selected backup's row.
    static QColor selectionFill(const QPalette& palette);

signals:
    // The user chose a backup in the list.
    void unitChosen(const UUID& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Model;
    class Delegate;

    void setSettingsHovered(bool hovered);
    void syncCurrentRow();

    AppStore& store_;
    Model* model_;
    QListView* list_;
    TavoButton* add_;
    TextLabel* empty_;
    BorderlessButton* settings_;
    QVariantAnimation* spinner_;
    KeyboardFocus listFocus_;
    bool settingsHovered_ = false;
    bool syncing_ = false;
};

}  // namespace dorovuzeze
