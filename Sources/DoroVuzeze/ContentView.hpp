#pragma once
// The main window's content: the window root with its sidebar of backups, the mount banner, the
// error alert and the sheets it presents; the onboarding pane; the backup detail pane.
#include <filesystem>
#include <optional>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "AppStore.hpp"
#include "Appearance.hpp"

class QListView;
class QScrollArea;
class QVariantAnimation;

namespace dorovuzeze {

class UnitDetailView;
class WelcomeView;

// ---------------------------------------------------------------------------------------------
// Window root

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
    // The spinner's phase of the running backup's row, in turns.
    double spinnerPhase() const;

    // Shows the store's units, selection and states; rows that did not change are not redrawn.
    void refresh();

    // The sidebar's material, a shade apart from the window, and the hairline at its edge.
    static QColor background(const QPalette& palette);
    static QColor edge(const QPalette& palette);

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
    bool settingsHovered_ = false;
    bool syncing_ = false;
};

// The mount problem across the top of the window, with its Retry button.
class MountBanner : public QWidget {
    Q_OBJECT
public:
    explicit MountBanner(AppStore& store, QWidget* parent = nullptr);

    SymbolLabel* message() const { return message_; }
    BorderlessButton* retryButton() const { return retry_; }
    void setIssue(const QString& issue);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppStore& store_;
    SymbolLabel* message_;
    BorderlessButton* retry_;
};

// The whole content of the main window.
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(AppStore& store, QWidget* parent = nullptr);

    Sidebar* sidebar() const { return sidebar_; }
    MountBanner* banner() const { return banner_; }
    // The pane shown in the detail column: a UnitDetailView or the WelcomeView.
    QWidget* detail() const { return detail_; }
    QWidget* detailColumn() const { return detailColumn_; }
    // What is presented now, if anything.
    QMessageBox* errorAlert() const { return alert_; }
    QDialog* settingsSheet() const { return settingsSheet_; }
    QDialog* newUnitSheet() const { return newUnitSheet_; }

private:
    void refresh();
    void refreshAccent();
    void refreshDetail();
    void refreshSheets();
    void refreshAlert();
    // Resets the snapshot state and lists the newly selected unit; once per change.
    void reactToSelection();
    // The window the sheets and the alert are modal over: the open sheet, else this window.
    QWidget* presenter() const;

    AppStore& store_;
    MountBanner* banner_;
    Sidebar* sidebar_;
    QWidget* detailColumn_;
    QWidget* detail_ = nullptr;
    QPointer<QMessageBox> alert_;
    QPointer<QDialog> settingsSheet_;
    QPointer<QDialog> newUnitSheet_;
    std::optional<UUID> reactedSelection_;
    std::optional<AccentTheme> shownAccent_;
    CoalescedRefresh* refresh_ = new CoalescedRefresh(this, [this] { refresh(); });
};

// ---------------------------------------------------------------------------------------------
// Onboarding

// The square brand mark: the bundle image "SidebarMark.png", else a cloud on a faint square.
class AppMark : public QWidget {
    Q_OBJECT
public:
    // The mark of the store's bundle.
    AppMark(AppStore& store, double side, QWidget* parent = nullptr);
    // A mark drawn from the given image (none: the symbol mark).
    AppMark(std::optional<QImage> image, double side, QWidget* parent = nullptr);

    bool hasImage() const { return image_.has_value(); }
    double side() const { return side_; }
    QSize sizeHint() const override;

    // The bundle's mark image, read on first use and kept for the life of the process; none when
    // the folder has no readable "SidebarMark.png".
    static const std::optional<QImage>& bundleImage(const std::filesystem::path& resources);
    // Reads a mark image; none when the file is missing or is no image.
    static std::optional<QImage> readImage(const std::filesystem::path& file);
    // The mark at `side` pixels for a device pixel ratio, as drawn on `palette`.
    static QPixmap render(const std::optional<QImage>& image, double side, const QPalette& palette, double ratio = 1);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> image_;
    double side_;
    QPixmap scaled_;  // the image at the widget's size and pixel ratio
};

// One promise of the onboarding pane: a symbol in the accent's ink, a title and a detail.
class WelcomeNote : public QWidget {
    Q_OBJECT
public:
    WelcomeNote(const QString& icon, const QString& title, const QString& detail, QWidget* parent = nullptr);

    SymbolView* icon() const { return icon_; }

private:
    SymbolView* icon_;
};

// A one-line title that shrinks down to a fraction of its size before it is cut.
class FittingTitle : public QLabel {
    Q_OBJECT
public:
    FittingTitle(const QString& text, QFont font, double tracking, double minimumScale, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString fullText() const { return full_; }
    // The scale the title is drawn at now (1: its full size).
    double scale() const { return scale_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont fontAt(double scale) const;
    double scaleFor(int width) const;
    void fit();

    QString full_;
    QFont font_;
    double tracking_;
    double minimumScale_;
    double scale_ = 1;
};

// The onboarding pane, shown while no backup is selected: connect an account, then create the
// first backup.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeView(AppStore& store, QWidget* parent = nullptr);

    AppMark* mark() const { return mark_; }
    QWidget* connectedBadge() const { return badge_; }
    FittingTitle* title() const { return title_; }
    TextLabel* paragraph() const { return paragraph_; }
    TextLabel* nextStep() const { return nextStep_; }
    TavoButton* mainButton() const { return main_; }
    TavoButton* cancelButton() const { return cancel_; }
    SymbolLabel* accountCount() const { return count_; }
    std::vector<WelcomeNote*> notes() const { return notes_; }

private:
    void refresh();
    void pressMain();

    AppStore& store_;
    AppMark* mark_;
    QWidget* badge_;
    FittingTitle* title_;
    TextLabel* paragraph_;
    TextLabel* nextStep_;
    TavoButton* main_;
    TavoButton* cancel_;
    SymbolLabel* count_;
    std::vector<WelcomeNote*> notes_;
    CoalescedRefresh* refresh_ = new CoalescedRefresh(this, [this] { refresh(); });
};

// ---------------------------------------------------------------------------------------------
// Backup detail pane

// The selected backup: status, actions, facts, storage, snapshots, history and removal.
class UnitDetailView : public QWidget {
    Q_OBJECT
public:
    UnitDetailView(AppStore& store, const UUID& unitID, QWidget* parent = nullptr);

    const UUID& unitID() const { return unitID_; }

private:
    AppStore& store_;
    UUID unitID_;
};

}  // namespace dorovuzeze
