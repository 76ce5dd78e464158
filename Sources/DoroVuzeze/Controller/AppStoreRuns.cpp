// Backup runs and the scheduler tick.
#include <algorithm>

#include "Controller/AppStore.hpp"
#include "Google/DriveAPI.hpp"
#include "Model/Schedule.hpp"
#include "Processes/RcloneDriveSource.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Bookmark.hpp"
#include "System/Parallel.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// What keeps a run from starting, one sentence for each thing that is missing.
constexpr const char* noClientMessage =
    "No Google OAuth client is loaded. Import one in Settings \u2192 General \u2192 Developer connection before "
    "backing up.";
constexpr const char* noRcloneMessage =
    "rclone is not installed. Install it with your package manager (sudo apt install rclone) before backing up.";
constexpr const char* noAccountMessage = "Connect this unit\u2019s Google account before backing up.";
constexpr const char* preparingText = "Preparing snapshot\u2026";
constexpr const char* activityReason = "Finishing a Google Drive backup";
constexpr const char* cancelledDetail = "Cancelled before completion. Previously completed snapshots remain available.";
constexpr const char* cleanupDetail = "Snapshot completed. History cleanup needs attention: ";

// A failed scheduled run is tried again this long after it ended.
constexpr double failedRunRetrySeconds = 900;
// A unit this late or less counts no missed occurrence; the count never exceeds the limit.
constexpr double catchUpGraceSeconds = 300;
constexpr std::int64_t catchUpLimit = 1000;

// Only a cancellation ends a run as cancelled; every other error fails it with its own text.
void endWithError(RunRecord& record, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        record.outcome = RunOutcome::cancelled;
        record.detail = cancelledDetail;
    } catch (const std::exception& other) {
        record.outcome = RunOutcome::failed;
        record.detail = describe(other);
    }
}

// Carries the engine's progress texts to the GUI thread. The engine never waits for them;
// texts posted from its thread arrive in the order they were posted, and one that arrives after
// the run's engine call has returned is dropped.
struct ProgressRelay {
    // Set and cleared on the GUI thread only; called there only.
    std::function<void(std::string)> show;
};

BackupEngine::Progress relayTo(std::weak_ptr<TaskScope::Mailbox> mailbox, std::shared_ptr<ProgressRelay> relay) {
    return [mailbox = std::move(mailbox), relay = std::move(relay)](const std::string& text) {
        // The mailbox drops the text once the controller is gone.
        if (auto box = mailbox.lock()) {
            box->post([relay, text] {
                if (relay->show) relay->show(text);
            });
        }
    };
}

// A folder's path as it is stored and shown: the reference keeps folders with a final "/".
fs::path withoutTrailingSeparator(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// What the GUI thread needs of a new snapshot; its entries stay on the worker.
struct SnapshotOutcome {
    UUID id;
    RunSummary summary;
};

// Run records kept per unit. Without a bound a 10-minute schedule outgrows what the configuration
// file may hold within weeks, and start-up would then refuse it. Older records go only once
// finished and with no summary still to send, so no e-mail is lost.
constexpr std::size_t runRecordsKeptPerUnit = 2000;

bool summaryPending(const RunRecord& record) { return record.notify && !record.emailSent; }

void trimRunHistory(std::vector<RunRecord>& runs, const UUID& unitID) {
    std::size_t seen = 0;
    std::erase_if(runs, [&](const RunRecord& record) {
        if (record.unitID != unitID) return false;
        if (++seen <= runRecordsKeptPerUnit) return false;
        return record.outcome != RunOutcome::running && !summaryPending(record);
    });
}

// The bytes a record adds to the saved list: its separator, line break, indent and text.
std::size_t savedSize(const RunRecord& record) {
    JSONWriter writer(true, 1);
    writer.beginArray();
    writeValue(writer, record);
    return writer.text().size();
}

}  // namespace

void AppStore::dropOldestRuns(std::vector<RunRecord>& runs, std::size_t bytes) {
    std::vector<std::size_t> sizes(runs.size());
    forEachInParallel(
        runs.size(), [&](std::size_t i) { sizes[i] = savedSize(runs[i]); }, 256);
    std::vector<bool> dropped(runs.size(), false);
    std::size_t freed = 0;
    // The list is newest first.
    for (const bool waitingToo : {false, true}) {
        for (std::size_t i = runs.size(); i-- > 0 && freed < bytes;) {
            if (dropped[i] || runs[i].outcome == RunOutcome::running) continue;
            if (summaryPending(runs[i]) && !waitingToo) continue;
            dropped[i] = true;
            freed += sizes[i];
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (dropped[i]) continue;
        if (kept != i) runs[kept] = std::move(runs[i]);
        ++kept;
    }
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept), runs.end());
}

// ---------------------------------------------------------------------------------------------
// Starting a run

void AppStore::run(const SyncUnit& given, std::int64_t missedRuns) {
    if (activeUnitID_ || !configurationIsReadable_) return;
    const GoogleAccount* owner = account(given.accountID);
    if (!auth_ || !rclone_ || !owner) {
        std::string missing;
        for (const auto& [absent, sentence] : {std::pair{!auth_, noClientMessage}, std::pair{!rclone_, noRcloneMessage},
                                               std::pair{!owner, noAccountMessage}}) {
            if (absent) missing += (missing.empty() ? "" : " ") + std::string(sentence);
        }
        setErrorMessage(missing);
        return;
    }
    const SyncUnit unit = given;  // the run keeps the unit as it is now

    const NotificationPolicy policy = unit.notificationPolicy();
    const bool notify = configuration_.email.provider != EmailProvider::disabled && policy != NotificationPolicy::off;
    RunRecord record(unit, owner->email, notify);
    record.startedAt = now();
    record.emailSettings = configuration_.email;
    record.notificationPolicy = policy;
    if (missedRuns >= 1) record.missedRuns = missedRuns;

    // Saved before anything else happens; without that save the run leaves no trace.
    configuration_.runs.insert(configuration_.runs.begin(), record);
    try {
        persist();
    } catch (const std::exception& error) {
        std::erase_if(configuration_.runs, [&](const RunRecord& stored) { return stored.id == record.id; });
        setErrorMessage(describe(error));
        return;
    }
    // Written with the run's next save.
    trimRunHistory(configuration_.runs, unit.id);

    // Nothing suspends between the activeUnitID test above and this point. The handle is
    // stored before anything is announced, so no observer sees a saved record without an active
    // run or a run that cannot be cancelled, and before the task starts, since a task can end
    // before spawn() returns.
    auto cancel = std::make_shared<LinkedCancellation>(tasks_.shutdownToken());
    backupCancel_ = cancel;
    publish(activeUnitID_, std::optional<UUID>(unit.id), &AppStore::activeUnitIDChanged);
    publish(progress_, std::string(preparingText), &AppStore::progressChanged);
    configurationDidChange();
    tasks_.spawn(backupTask(unit, std::move(record), auth_, *rclone_, std::move(cancel)));
}

// ---------------------------------------------------------------------------------------------
// The backup task

Task<void> AppStore::backupTask(SyncUnit unit, RunRecord record, std::optional<GoogleAuth> auth, fs::path rclone,
                                std::shared_ptr<LinkedCancellation> cancel) {
    // Keeps the computer from idle sleep until the clean-up below.
    std::unique_ptr<SleepInhibitor::Activity> activity;
    if (environment_.sleepInhibitor) activity = environment_.sleepInhibitor->begin(activityReason);

    record = co_await takeSnapshot(unit, std::move(record), *auth, std::move(rclone), cancel->token());
    recordRunEnd(std::move(record), unit);

    // Neither reports through exceptions; should one escape, the run must still end.
    try {
        co_await refreshSnapshots();
    } catch (...) {
    }
    // The pass works under the controller's shutdown token, not this run's: a cancelled run
    // neither cancels nor fails its summaries. The run stays busy until the pass has ended.
    try {
        co_await deliverPendingEmails();
    } catch (...) {
    }

    activity.reset();
    backupCancel_.reset();
    publish(activeUnitID_, std::optional<UUID>(), &AppStore::activeUnitIDChanged);
    publish(progress_, std::string(), &AppStore::progressChanged);
}

Task<RunRecord> AppStore::takeSnapshot(SyncUnit unit, RunRecord record, GoogleAuth auth, fs::path rclone,
                                       CancellationToken cancel) {
    std::exception_ptr failure;
    fs::path folder;
    try {
        folder = co_await destination(unit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        endWithError(record, failure);
        co_return record;
    }

    auto relay = std::make_shared<ProgressRelay>();
    relay->show = [this](std::string text) { publish(progress_, std::move(text), &AppStore::progressChanged); };
    DriveAPI api{std::move(auth), unit.accountID};
    BackupEngine::Progress progress = relayTo(tasks_.mailbox(), relay);
    auto makeSnapshot = [engine = engine_, unit, folder, api = std::move(api), rclone, progress = std::move(progress),
                         cancel] {
        RcloneDriveSource source(api, unit.source, rclone);
        const Snapshot snapshot = engine.run(unit, folder, source, progress, cancel);
        return SnapshotOutcome{snapshot.id, snapshot.summary};
    };
    try {
        const SnapshotOutcome made = co_await tasks_.onWorker(makeSnapshot);
        record.outcome = RunOutcome::succeeded;
        record.summary = made.summary;
        record.snapshotID = made.id;
    } catch (...) {
        failure = std::current_exception();
    }
    relay->show = nullptr;
    if (failure) {
        endWithError(record, failure);
        co_return record;
    }

    try {
        auto prune = [engine = engine_, unit, folder, cancel] { engine.prune(unit, folder, cancel); };
        co_await tasks_.onWorker(prune);
    } catch (const std::exception& error) {
        // The snapshot is published; the run stays a success.
        record.detail = cleanupDetail + describe(error);
    }
    co_return record;
}

void AppStore::recordRunEnd(RunRecord record, const SyncUnit& captured) {
    const Date ended = now();
    record.endedAt = ended;
    const auto stored = std::find_if(configuration_.runs.begin(), configuration_.runs.end(),
                                     [&](const RunRecord& run) { return run.id == record.id; });
    if (stored != configuration_.runs.end()) *stored = record;

    for (auto& unit : configuration_.units) {
        if (unit.id != captured.id) continue;
        // A failed scheduled run is tried again soon; otherwise the schedule stored now decides.
        if (record.outcome == RunOutcome::failed && captured.schedule.frequency != ScheduleFrequency::manual) {
            unit.nextRun = ended.adding(failedRunRetrySeconds);
        } else {
            unit.nextRun = unit.schedule.next(ended, calendar());
        }
        break;
    }
    configurationDidChange();
    persistReportingFailure();
}

// ---------------------------------------------------------------------------------------------
// The destination

Task<fs::path> AppStore::destination(SyncUnit unit) {
    if (unit.destinationBookmark.empty()) co_return fs::path(unit.destinationPath);
    // Examining the folder may wait on a slow or hung share: never on the GUI thread.
    auto resolve = [data = unit.destinationBookmark, id = unit.id] {
        const Bookmark::Resolution resolved = Bookmark::resolve(data);
        const fs::path folder = withoutTrailingSeparator(resolved.path);
        std::optional<Bytes> renewed;
        if (resolved.isStale) {
            // Another folder at the path. The same share mounted anew (a new device number, and on
            // FUSE new inode numbers) holds this unit's repository; an empty mount point left by an
            // unmounted share, or another disk, does not, and is never written to. Folders alone
            // prove nothing: rclone makes its way anew on the local disk when a share drops.
            BackupRepository(folder, id).validate();
            renewed = Bookmark::create(folder);
        }
        return std::make_pair(folder, renewed);
    };
    auto [folder, renewal] = co_await tasks_.onWorker(resolve);
    if (!renewal) co_return folder;

    Bytes renewed = std::move(*renewal);
    for (auto& stored : configuration_.units) {
        if (stored.id != unit.id) continue;
        const SyncUnit previous = stored;
        stored.destinationBookmark = std::move(renewed);
        stored.destinationPath = folder.string();
        try {
            persist();
        } catch (...) {
            // Not renewed: the stored reference stays as it was, in memory as on disk.
            stored = previous;
            throw;
        }
        configurationDidChange();
        break;
    }
    co_return folder;
}

// ---------------------------------------------------------------------------------------------
// The scheduler

void AppStore::tick() {
    if (!configurationIsReadable_) return;
    refreshCredentialAvailability();
    const Date current = now();

    if (!activeUnitID_) {
        // The most overdue unit; among equally late ones the first stored.
        const SyncUnit* due = nullptr;
        for (const auto& unit : configuration_.units) {
            if (!availableCredentials_.contains(unit.accountID)) continue;
            if (unit.schedule.frequency == ScheduleFrequency::manual) continue;
            if (!unit.nextRun || *unit.nextRun > current) continue;
            if (!due || *unit.nextRun < *due->nextRun) due = &unit;
        }
        if (due) {
            const SyncUnit chosen = *due;
            const std::int64_t missed = chosen.schedule.missedOccurrences(*chosen.nextRun, current, catchUpGraceSeconds,
                                                                          calendar(), catchUpLimit);
            run(chosen, missed);
        }
    }

    // Also while a backup runs; a pass that meets a running one ends at once.
    tasks_.spawn(deliverPendingEmails());
}

}  // namespace dorovuzeze
