#pragma once
// A labelled fact of the backup detail pane.
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

namespace dorovuzeze {

class AppStore;
class BorderlessButton;
class SymbolLabel;
class TextLabel;

// One labelled fact: title, value (a plain label, or a link that opens the Drive page through
// the controller's opener, in the ink of its accent) and a detail of at most two lines.
class InfoCell : public QWidget {
    Q_OBJECT
public:
    InfoCell(AppStore& store, const QString& title, const QString& value, const QString& detail, const QString& icon,
             const std::optional<std::string>& link, QWidget* parent = nullptr);

    // The link control, or nothing when the cell has no link.
    BorderlessButton* linkButton() const { return link_; }
    SymbolLabel* valueLabel() const { return value_; }
    TextLabel* detailLabel() const { return detail_; }

private:
    BorderlessButton* link_ = nullptr;
    SymbolLabel* value_ = nullptr;
    TextLabel* detail_;
};

}  // namespace dorovuzeze
