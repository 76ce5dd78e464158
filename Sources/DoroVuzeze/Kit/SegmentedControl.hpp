#pragma once
// The segmented control.
#include <QStringList>
#include <QWidget>

#include "Kit/KeyboardFocus.hpp"

namespace dorovuzeze {

// A segmented control: equal segments side by side on a rounded track, the selected one raised.
// Clicks and the arrow keys choose a segment; -1 selects none.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& segments, QWidget* parent = nullptr);

    QStringList segments() const { return segments_; }
    int selectedIndex() const { return selected_; }
    // Shows the index without announcing it (the owner's state changed).
    void setSelectedIndex(int index);
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose a segment.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int segmentAt(const QPoint& position) const;
    void choose(int index);

    QStringList segments_;
    int selected_ = -1;
    int hovered_ = -1;
    KeyboardFocus focus_;
};

}  // namespace dorovuzeze
