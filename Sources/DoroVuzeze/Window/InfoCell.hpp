#pragma once
// A labelled fact of the backup detail pane.
#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

namespace dorovuzeze {

class BorderlessButton;
class SymbolLabel;
class TextLabel;

// One labelled fact: title, value (a plain label, or a link in the ink of the environment accent
// that asks `openLink` to open its address) and a detail of at most two lines.
class InfoCell : public QWidget {
    Q_OBJECT
public:
    InfoCell(const QString& title, const QString& value, const QString& detail, const QString& icon,
             const std::optional<std::string>& link, std::function<void(const std::string&)> openLink,
             QWidget* parent = nullptr);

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
