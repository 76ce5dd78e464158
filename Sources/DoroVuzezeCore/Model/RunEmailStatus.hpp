#pragma once
// The e-mail delivery state of a run, as its rows word it.
#include <string>

#include "Model/RunRecord.hpp"
#include "System/Calendar.hpp"

namespace dorovuzeze {

struct RunEmailStatus {
    enum class Tone { sent, pending, problem, off };

    std::string text;       // full sentence for the run's detail line
    std::string shortText;  // compact rows
    Tone tone = Tone::pending;

    // The delivery state of a run; sending times in the calendar's short time format.
    static RunEmailStatus of(const RunRecord& run, const CalendarContext& calendar = CalendarContext::current());

    bool operator==(const RunEmailStatus&) const = default;
};

}  // namespace dorovuzeze
