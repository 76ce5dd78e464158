// The summary e-mail queue. Every run record carries its own delivery state and every unit the
// time of its last digest, so the queue lives in the configuration and survives restarts.
#include <algorithm>
#include <limits>

#include "Controller/AppStore.hpp"
#include "Email/EmailDelivery.hpp"

namespace dorovuzeze {

namespace {

// min(60 × 2^min(a, 9), 21600) seconds after the a-th failed delivery.
double backOffDelay(std::int64_t attempts) {
    // The clamp keeps the shift within 0 to 9, so a huge stored count cannot overflow it and a
    // negative one gives 60 seconds. One attempt gives 120, eight give 15360; nine would give
    // 30720 and are cut to 21600, six hours.
    const int exponent = static_cast<int>(std::clamp<std::int64_t>(attempts, 0, 9));
    return std::min(60.0 * static_cast<double>(1 << exponent), 21600.0);
}

// A record with no next attempt set is due at once, and so is one whose time is exactly now.
bool isDue(const RunRecord& record, Date now) { return !record.nextEmailAttempt || *record.nextEmailAttempt <= now; }

// Wants a summary that has not gone out, and its run has ended.
bool isWaiting(const RunRecord& record) {
    return record.notify && !record.emailSent && record.outcome != RunOutcome::running;
}

// The pointer goes into the vector: any insertion or removal can invalidate it, so look the record
// up again after each co_await.
RunRecord* findRun(std::vector<RunRecord>& runs, const UUID& id) {
    const auto found = std::find_if(runs.begin(), runs.end(), [&](const RunRecord& run) { return run.id == id; });
    return found == runs.end() ? nullptr : &*found;
}

void markSent(RunRecord& record, Date at) {
    record.emailSent = true;
    record.emailSentAt = at;
    record.emailError.reset();
}

// The attempt is counted before the delay is taken, so the first failure waits 120 seconds, not
// 60. The counter stops at its maximum because signed overflow is undefined.
void markFailed(RunRecord& record, const std::string& error, Date now) {
    record.emailError = error;
    if (record.emailAttempts < std::numeric_limits<std::int64_t>::max()) ++record.emailAttempts;
    record.nextEmailAttempt = now.adding(backOffDelay(record.emailAttempts));
}

}  // namespace

// Rejected settings throw before anything changes. If the save fails, the old settings return to
// memory and the caller gets the error; the change is announced only once it is on disk.
void AppStore::saveEmail(const EmailSettings& settings) {
    const auto problem =
        EmailSettingsValidation::error(settings, configuration_.accounts,
                                       [this](const std::string& id) { return availableCredentials_.contains(id); });
    if (problem) throw BackupError(*problem);
    const EmailSettings previous = configuration_.email;
    configuration_.email = settings;
    try {
        persist();
    } catch (...) {
        configuration_.email = previous;
        throw;
    }
    configurationDidChange();
}

// Clears only the waiting time. The attempt counts stay, so another failure continues the back-off
// where it stood.
void AppStore::retryEmails() {
    for (auto& record : configuration_.runs) {
        if (record.notify && !record.emailSent) record.nextEmailAttempt.reset();
    }
    configurationDidChange();
    persistReportingFailure();
    tasks_.spawn(deliverPendingEmails());
}

bool AppStore::canSendWith(const EmailSettings& settings) const {
    return settings.provider == EmailProvider::gmail && availableCredentials_.contains(settings.accountID);
}

// For changes that must stay in memory even when the save fails: the error is shown instead of
// thrown, and nothing is rolled back.
void AppStore::persistReportingFailure() {
    try {
        persist();
    } catch (const std::exception& error) {
        setErrorMessage(describe(error));
    }
}

Task<void> AppStore::deliverPendingEmails() {
    // Tested and set without a suspension in between: passes never overlap, and a request that
    // meets a running pass is dropped.
    if (processingEmail_ || !configurationIsReadable_) co_return;
    processingEmail_ = true;
    co_await runEmailPass();
    processingEmail_ = false;
}

Task<void> AppStore::runEmailPass() {
    try {
        co_await deliverImmediateEmails();
        co_await deliverDigests();
    } catch (const CancellationError&) {
        // Quitting: whatever was being sent stays queued as it was.
    }
}

// The worker gets its own copies of the settings, accounts and shutdown token, and composes the
// message there, so it never reads the configuration while the GUI thread may change it.
Task<void> AppStore::sendSummary(std::function<EmailMessage()> compose, UUID id, EmailSettings settings) {
    auto send = [compose = std::move(compose), delivery = EmailDelivery{auth_}, id, settings,
                 accounts = configuration_.accounts,
                 token = tasks_.shutdownToken()] { delivery.send(compose(), id, settings, accounts, token); };
    co_await tasks_.onWorker(send);
}

Task<void> AppStore::deliverImmediateEmails() {
    // Copies, because the run list can change during each awaited send, which would invalidate
    // references into it.
    std::vector<RunRecord> kept;
    for (const auto& record : configuration_.runs) {
        // A record without a policy counts as "all"; daily ones are left to the digests.
        if (record.notificationPolicy.value_or(NotificationPolicy::all) != NotificationPolicy::all) continue;
        if (isWaiting(record) && isDue(record, now())) kept.push_back(record);
    }

    for (const auto& record : kept) {
        // The settings stored with the record win over the current ones.
        const EmailSettings settings = record.emailSettings.value_or(configuration_.email);
        // Not usable now: looked at again by every later pass, no attempt counted.
        if (!canSendWith(settings)) continue;

        std::optional<std::string> failure;
        try {
            std::function<EmailMessage()> compose = [record, calendar = calendar(), at = now()] {
                return EmailMessage(record, calendar, at);
            };
            co_await sendSummary(std::move(compose), record.id, settings);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            failure = describe(error);
        }

        // Found again by id: runs may have been added or removed while the send was awaited.
        RunRecord* current = findRun(configuration_.runs, record.id);
        if (!current) continue;
        if (failure)
            markFailed(*current, *failure, now());
        else
            markSent(*current, now());
        // Saved after each record, so a later interruption does not send the earlier summaries
        // again.
        configurationDidChange();
        persistReportingFailure();
    }
}

Task<void> AppStore::deliverDigests() {
    // One time for the whole pass: it decides what is due and becomes the digest time, however
    // long the sends take.
    const Date passStart = now();
    const std::vector<SyncUnit> units = configuration_.units;
    for (const auto& unit : units) {
        if (unit.notificationPolicy() != NotificationPolicy::daily) continue;
        std::vector<RunRecord> kept;
        for (const auto& record : configuration_.runs) {
            // A record without a policy never matches here, so no record is taken by both kinds of
            // delivery.
            if (record.unitID == unit.id && record.notificationPolicy == NotificationPolicy::daily &&
                isWaiting(record) && isDue(record, passStart)) {
                kept.push_back(record);
            }
        }
        if (kept.empty() || !NotificationDigest::isDue(unit.lastDigestAt, passStart)) continue;
        // The newest record's settings decide.
        const EmailSettings settings = kept.front().emailSettings.value_or(configuration_.email);
        if (!canSendWith(settings)) continue;

        std::optional<std::string> failure;
        try {
            std::function<EmailMessage()> compose = [kept, name = unit.name, calendar = calendar()] {
                return EmailMessage(kept, name, calendar);
            };
            co_await sendSummary(std::move(compose), kept.front().id, settings);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            failure = describe(error);
        }

        // One send settles all its records, but each failure counts on the record's own attempts:
        // with none before, a record waits 120 seconds, with two before, 480.
        for (const auto& record : kept) {
            RunRecord* current = findRun(configuration_.runs, record.id);
            if (!current) continue;
            if (failure)
                markFailed(*current, *failure, now());
            else
                markSent(*current, passStart);
        }
        // Only a successful digest moves the unit's digest time, so a failed one does not use up
        // its turn.
        if (!failure) {
            for (auto& stored : configuration_.units) {
                if (stored.id != unit.id) continue;
                stored.lastDigestAt = passStart;
                break;
            }
        }
        configurationDidChange();
        persistReportingFailure();
    }
}

}  // namespace dorovuzeze
