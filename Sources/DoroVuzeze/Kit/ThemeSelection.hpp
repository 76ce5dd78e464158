#pragma once
// The accent theme being edited.
#include <QObject>

#include "Model/SyncUnit.hpp"

namespace dorovuzeze {

// The theme being edited, shared by the tiles that show the choices (a two-way binding).
class ThemeSelection : public QObject {
    Q_OBJECT
public:
    explicit ThemeSelection(AccentTheme value = AccentTheme::blue, QObject* parent = nullptr);
    AccentTheme value() const { return value_; }
    void setValue(AccentTheme value);

signals:
    void changed(AccentTheme value);

private:
    AccentTheme value_;
};

}  // namespace dorovuzeze
