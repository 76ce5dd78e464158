#pragma once
// Drive locations as a lazy list of quiet buttons.
#include <vector>

#include <QListView>

#include "Kit/KeyboardFocus.hpp"
#include "Model/SyncUnit.hpp"

class QVariantAnimation;

namespace dorovuzeze {

// Drive locations as a lazy list of quiet buttons; a click (or Return) on a row opens it.
class DriveLocationList : public QListView {
    Q_OBJECT
public:
    explicit DriveLocationList(QWidget* parent = nullptr);

    void setLocations(std::vector<DriveLocation> locations);
    const std::vector<DriveLocation>& locations() const;
    // Disabled rows are dimmed and take no clicks; the list still scrolls.
    void setRowsEnabled(bool enabled);
    bool rowsEnabled() const { return rowsEnabled_; }
    int hoveredRow() const { return hovered_; }
    QRect rowRect(int row) const;
    // The symbol a row shows: a shared drive's root, or a folder (My Drive included).
    static QString symbolFor(const DriveLocation& location);

signals:
    void opened(const DriveLocation& location);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    class Model;
    class Delegate;
    friend class Delegate;
    void setHovered(int row);
    int rowAt(const QPoint& viewportPoint) const;
    // 0 at rest, 1 fully active: the fade of a row between the two looks.
    double activity(int row) const;

    Model* model_;
    bool rowsEnabled_ = true;
    int hovered_ = -1;
    int fading_ = -1;  // the row that was hovered before, fading back to rest
    int pressed_ = -1;
    KeyboardFocus focus_;
    QVariantAnimation* fade_;
};

}  // namespace dorovuzeze
