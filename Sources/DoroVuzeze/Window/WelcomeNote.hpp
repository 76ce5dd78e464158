#pragma once
// One promise of the onboarding pane.
#include <QWidget>

namespace dorovuzeze {

class SymbolView;

// One promise of the onboarding pane: a symbol in the accent's ink, a title and a detail.
class WelcomeNote : public QWidget {
    Q_OBJECT
public:
    WelcomeNote(const QString& icon, const QString& title, const QString& detail, QWidget* parent = nullptr);

    SymbolView* icon() const { return icon_; }

private:
    SymbolView* icon_;
};

}  // namespace dorovuzeze
