#pragma once
// The numbered step heading of the new-backup sheet.
#include <QRectF>
#include <QString>
#include <QWidget>

#include "Model/SyncUnit.hpp"

namespace dorovuzeze {

class AppStore;

// The numbered step heading of the new-backup sheet: the number on a faint disc and the title.
// The disc takes the controller's accent (the selected backup's colour), not the sheet's blue.
class SectionEyebrow : public QWidget {
    Q_OBJECT
public:
    SectionEyebrow(AppStore& store, const QString& number, const QString& title, QWidget* parent = nullptr);
    AccentTheme accent() const;
    // The disc, in the heading's coordinates.
    QRectF badgeRect() const;

private:
    AppStore& store_;
    QWidget* badge_;
};

}  // namespace dorovuzeze
