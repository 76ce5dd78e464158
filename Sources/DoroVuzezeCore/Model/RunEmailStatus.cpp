/*
 * Turns the stored e-mail fields of a run into a sentence, a short label and a tone. The first
 * test that holds decides, going from settled facts (sent, switched off, failed) to what is still
 * expected.
 */
#include "Model/RunEmailStatus.hpp"

#include <algorithm>

#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Calendar.hpp"
#include "System/Formatting.hpp"

namespace dorovuzeze {

RunEmailStatus RunEmailStatus::of(const RunRecord& run, const CalendarContext& calendar) {
    using enum Tone;
    // Tested first, so an error left from an earlier attempt does not hide a later success.
    if (run.emailSent) {
        if (run.emailSentAt) {
            const std::string time = formatShortTime(*run.emailSentAt, calendar);
            return {"Email summary sent " + time, "Emailed " + time, sent};
        }
        return {"Email summary sent", "Emailed", sent};
    }
    if (!run.notify) {
        if (run.notificationPolicy == NotificationPolicy::off)
            return {"No email \u2014 summaries are off for this backup", "No email", off};
        return {"No email \u2014 summaries were off", "No email", off};
    }
    // Comes before the pending cases, so a recorded error shows even under the daily policy.
    if (run.emailError) return {"Email summary failed: " + *run.emailError, "Email failed", problem};
    if (run.outcome == RunOutcome::running)
        return {"Email summary sends when this snapshot finishes", "Email pending", pending};
    if (run.notificationPolicy == NotificationPolicy::daily)
        return {"Waiting for the daily summary", "In the daily summary", pending};
    return {"Email summary queued", "Email queued", pending};
}

}  // namespace dorovuzeze
