// Times the worst cases the scheduler tick and the settings sheet meet: a long catch-up count
// and the address check on a large pasted text.
#include <chrono>
#include <cstdio>

#include "Email/EmailMessage.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Schedule.hpp"
#include "Model/StoredCases.hpp"
#include "System/Base64.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;

// Runs the callable exactly once and drops what it returns, so the callers hand results out
// through variables captured by reference. The steady clock keeps adjustments of the system time
// out of the figure.
template <typename F>
static double timed(F&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int main() {
    const CalendarContext calendar("America/New_York", "en_US");
    const Date due = Date::fromUnix(1781028300);
    // 20 days hold 20 * 144 = 2880 ten-minute slots, well past the limit of 1000 passed below,
    // while the daily and weekly schedules have far fewer slots than the limit in the same span.
    const Date now = due.adding(20 * 86400);
    for (auto frequency : {ScheduleFrequency::tenMinutes, ScheduleFrequency::daily, ScheduleFrequency::weekly}) {
        const BackupSchedule schedule{frequency, 9, 0, 2};
        std::int64_t count = 0;
        const double seconds = timed([&] { count = schedule.missedOccurrences(due, now, 300, calendar, 1000); });
        std::printf("missedOccurrences %-10s 20 days overdue, limit 1000: %lld in %.4f s\n",
                    std::string(rawValue(frequency)).c_str(), static_cast<long long>(count), seconds);
    }
    const double steps = timed([&] {
        Date cursor = due;
        // Each result is the start of the next call, so 10000 daily steps walk through about 27
        // years and cross many daylight-saving changes of New York. The dereference relies on a
        // next date existing at every step.
        for (int i = 0; i < 10000; ++i) cursor = *BackupSchedule{}.next(cursor, calendar);
    });
    std::printf("next (daily): %.1f us per call\n", steps / 10000 * 1e6);

    std::string pasted;
    while (pasted.size() < (16u << 20)) pasted += "ada.lovelace+backups@example.com, ";
    bool valid = true;
    const double check = timed([&] { valid = isEmailAddress(pasted); });
    std::printf("address check on %zu MB of pasted addresses: %s in %.4f s\n", pasted.size() >> 20,
                valid ? "valid" : "invalid", check);
    // One address of two 16 MiB runs of letters around a single "@", without the commas and spaces
    // that separate the addresses in the pasted text.
    const std::string longest = std::string(16u << 20, 'a') + "@" + std::string(16u << 20, 'b') + ".com";
    const double whole = timed([&] { valid = isEmailAddress(longest); });
    std::printf("address check on a 32 MB address read to the end: %s in %.4f s\n", valid ? "valid" : "invalid", whole);

    RunRecord run;
    run.unitName = "Photos";
    run.outcome = RunOutcome::succeeded;
    run.detail = std::string(1 << 20, 'x');
    EmailMessage message;
    const double compose = timed([&] { message = EmailMessage(run, calendar); });
    Bytes mime;
    const double encode = timed([&] { mime = message.mime("a@example.com", "b@example.com", UUID::random()); });
    std::printf("e-mail with a 1 MB detail: composed in %.4f s, MIME (%zu bytes) in %.4f s\n", compose, mime.size(),
                encode);
    return 0;
}
