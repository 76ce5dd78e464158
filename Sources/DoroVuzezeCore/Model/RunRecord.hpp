/*
 * Defines the record kept for one backup run and the outcomes it can have, with the text each is
 * stored as. The record holds its own copies of names and settings next to the unit's id, so
 * history does not depend on the unit's present state.
 */
#pragma once
// One line of run history.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Model/EmailSettings.hpp"
#include "Model/Snapshot.hpp"
#include "Model/StoredCases.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Date.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

class JSONValue;

enum class RunOutcome { running, succeeded, failed, cancelled, interrupted };

template <>
struct StoredCases<RunOutcome> {
    // These texts are the stored form: changing one makes records written with the old text fail
    // to read.
    static constexpr std::array<std::pair<RunOutcome, std::string_view>, 5> cases{{
        {RunOutcome::running, "running"},
        {RunOutcome::succeeded, "succeeded"},
        {RunOutcome::failed, "failed"},
        {RunOutcome::cancelled, "cancelled"},
        {RunOutcome::interrupted, "interrupted"},
    }};
};

// One line of run history with its e-mail delivery state. Identified by `id`.
struct RunRecord {
    UUID id;
    UUID unitID;
    std::string unitName;
    std::string accountEmail;
    std::string destination;
    Date startedAt;
    std::optional<Date> endedAt;
    // A record counts as in progress until an outcome is set.
    RunOutcome outcome = RunOutcome::running;
    RunSummary summary;
    std::optional<std::string> detail;
    std::optional<UUID> snapshotID;
    bool emailSent = false;
    std::optional<Date> emailSentAt;
    std::optional<std::string> emailError;
    std::int64_t emailAttempts = 0;
    std::optional<Date> nextEmailAttempt;
    bool notify = false;
    std::optional<EmailSettings> emailSettings;
    std::optional<std::int64_t> missedRuns;
    // Empty is distinct from off: the status wording says "off for this backup" only when off was
    // recorded.
    std::optional<NotificationPolicy> notificationPolicy;

    RunRecord() = default;
    // A new running record of the unit, started now, with a fresh id.
    RunRecord(const SyncUnit& unit, std::string accountEmail, bool notify);
};

void toJSON(JSONWriter& w, const RunRecord& v);

void fromJSON(const JSONValue& json, RunRecord& v);

}  // namespace dorovuzeze
