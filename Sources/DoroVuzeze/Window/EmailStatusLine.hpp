#pragma once
// A run's e-mail delivery state in the backup detail pane.
#include <optional>

#include "Kit/Colors.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Model/RunEmailStatus.hpp"

namespace dorovuzeze {

// A run's e-mail delivery state: the tone's symbol and colour and the long or short text.
class EmailStatusLine : public SymbolLabel {
    Q_OBJECT
public:
    EmailStatusLine(const RunEmailStatus& status, bool compact, QWidget* parent = nullptr);
    void setStatus(const RunEmailStatus& status);
    static QString symbolFor(RunEmailStatus::Tone tone);
    static ColorRule colorFor(RunEmailStatus::Tone tone);

private:
    bool compact_;
    std::optional<RunEmailStatus::Tone> tone_;  // shown now; a list's rows change it often
};

}  // namespace dorovuzeze
