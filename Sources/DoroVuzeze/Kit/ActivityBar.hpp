#pragma once
// The platform's indeterminate linear progress bar.
#include <QProgressBar>

class QVariantAnimation;

namespace dorovuzeze {

// The platform's indeterminate linear progress bar: a segment sweeping along a slim track in the
// colour of the environment accent, while it is shown, on the track from the moment it shows (a
// still, filled track under Reduce Motion).
class ActivityBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ActivityBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* sweep_;
};

}  // namespace dorovuzeze
