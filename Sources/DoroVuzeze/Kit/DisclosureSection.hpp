#pragma once
// The whole-row disclosure section.
#include <optional>

#include <QWidget>

#include "Model/SyncUnit.hpp"

namespace dorovuzeze {

class TavoButton;

// A disclosure section whose whole header row is one quiet styled button: a chevron that
// points down while expanded, the title, and empty space that takes clicks too. The content
// shows below it only while expanded, indented 34 so it starts where the title starts.
class DisclosureSection : public QWidget {
    Q_OBJECT
public:
    explicit DisclosureSection(const QString& title, QWidget* content = nullptr, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    TavoButton* header() const { return header_; }
    // No theme: the environment accent.
    void setTheme(std::optional<AccentTheme> theme);

signals:
    // After every change of the expanded state (the caller owns it).
    void expandedChanged(bool expanded);

private:
    void refresh();

    TavoButton* header_;
    QWidget* holder_;
    QWidget* content_ = nullptr;
    bool expanded_ = false;
};
// The style's name in the shared vocabulary.
using WholeRowDisclosureStyle = DisclosureSection;

}  // namespace dorovuzeze
