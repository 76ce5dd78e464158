// The summary e-mail queue.
#include "AppStore.hpp"

namespace dorovuzeze {

void AppStore::saveEmail(const EmailSettings&) {}
void AppStore::retryEmails() {}
// The co_return makes this a coroutine although it awaits nothing, so callers can treat it like
// any other Task<void>.
Task<void> AppStore::deliverPendingEmails() { co_return; }
Task<void> AppStore::deliverImmediateEmails() { co_return; }
Task<void> AppStore::deliverDigests() { co_return; }
Task<void> AppStore::runEmailPass() { co_return; }

}  // namespace dorovuzeze
