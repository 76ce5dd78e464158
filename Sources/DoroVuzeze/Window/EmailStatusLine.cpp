// A run's e-mail delivery state.
#include "Window/EmailStatusLine.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

namespace {

// Maps a delivery tone to a symbol and a colour, and goes through setStatus for each text, at
// construction as well as later.
constexpr double compactTextSize = 10.5;

}  // namespace

QString EmailStatusLine::symbolFor(RunEmailStatus::Tone tone) {
    switch (tone) {
        case RunEmailStatus::Tone::sent: return QStringLiteral("envelope.badge.shield.half.filled");
        case RunEmailStatus::Tone::pending: return QStringLiteral("envelope");
        case RunEmailStatus::Tone::problem: return QStringLiteral("envelope.badge");
        case RunEmailStatus::Tone::off: return QStringLiteral("envelope.slash");
    }
    // Reached only by a value outside the four tones, since the switch has no default.
    return QStringLiteral("envelope");
}

ColorRule EmailStatusLine::colorFor(RunEmailStatus::Tone tone) {
    switch (tone) {
        case RunEmailStatus::Tone::sent: return Colors::fixed(Style::success());
        case RunEmailStatus::Tone::pending: return Colors::styleSecondary();
        case RunEmailStatus::Tone::problem: return Colors::fixed(Style::alert());
        case RunEmailStatus::Tone::off:
            // Worked out from the palette passed in at each call, so the muted ink (38% of the
            // primary colour) can follow a change of palette.
            return [](const QPalette& palette) { return withOpacity(primaryColor(palette), 0.38); };
    }
    return Colors::styleSecondary();
}

EmailStatusLine::EmailStatusLine(const RunEmailStatus& status, bool compact, QWidget* parent)
    : SymbolLabel(symbolFor(status.tone), QString(), systemFont(compact ? compactTextSize : Metrics::TextSize::caption),
                  colorFor(status.tone), parent),
      compact_(compact) {
    textLabel()->setSelectable(true);
    // tone_ is still empty here, so this first call sets symbol and colour once more and records
    // the tone.
    setStatus(status);
}

void EmailStatusLine::setStatus(const RunEmailStatus& status) {
    // An empty tone_ differs from every tone. When the tone stays the same, only the text is
    // replaced.
    if (tone_ != status.tone) {
        tone_ = status.tone;
        setSymbol(symbolFor(status.tone));
        setColor(colorFor(status.tone));
    }
    setText(QString::fromStdString(compact_ ? status.shortText : status.text));
}

}  // namespace dorovuzeze
