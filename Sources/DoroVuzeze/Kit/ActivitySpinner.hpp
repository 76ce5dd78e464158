#pragma once
// The platform's indeterminate spinner.
#include <QWidget>

class QColor;
class QPainter;
class QRectF;
class QVariantAnimation;

namespace dorovuzeze {

// The platform's indeterminate spinner: twelve spokes fading behind the leading one, which
// points at `phase` turns (0 to 1) round the circle.
void paintSpinner(QPainter& painter, const QRectF& rect, const QColor& color, double phase);

// The platform's small indeterminate progress indicator: spokes turning while it is shown (still
// under Reduce Motion), in the secondary colour.
class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(double side = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double side_;
    QVariantAnimation* turn_;
};

}  // namespace dorovuzeze
