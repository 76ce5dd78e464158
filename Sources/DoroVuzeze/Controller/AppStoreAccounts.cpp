// The OAuth client and the Google accounts.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Controller/AppStore.hpp"
#include "Google/Credentials.hpp"
#include "System/FileReading.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* importClientMessage = "Choose the Desktop OAuth client JSON downloaded from Google Cloud.";
// A sign-in asked for without a client: what to bring, before the chooser opens.
constexpr const char* clientNeededTitle = "Import a Google OAuth client";
constexpr const char* clientNeededExplanation =
    "This build of DoroVuzeze includes no Google OAuth client, so it signs in with one from your own Google Cloud "
    "project. Create an OAuth client of type \u201cDesktop app\u201d there, download its JSON file, and choose that "
    "file next.";
constexpr const char* wrongClientMessage = "Choose the Google OAuth JSON for a Desktop app.";
constexpr const char* noBundledClientMessage = "This build does not include a Google OAuth client.";
constexpr const char* accountInUseMessage =
    "Remove this account\u2019s backups and choose another notification sender before disconnecting it.";

// Google's client files are a few hundred bytes; anything this large is not one.
constexpr std::size_t clientFileLimit = 1 << 20;

// The chosen file's bytes, read once so that the copy is exactly what was checked. A pipe or
// device is refused without waiting on it; an oversized file is not read at all.
std::string readClientFile(const fs::path& file) {
    struct stat info {};
    const UniqueFD fd = openRegularFile(file, info);
    if (info.st_size > static_cast<off_t>(clientFileLimit)) throw BackupError(wrongClientMessage);
    std::string text(clientFileLimit + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError(errno, "The file " + quoted(file.string()) + " could not be read");
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > clientFileLimit) throw BackupError(wrongClientMessage);  // it grew meanwhile
    text.resize(filled);
    return text;
}

}  // namespace

void AppStore::importClient() { importClient(ChooserRequest{importClientMessage, {"*.json"}}); }

void AppStore::importClient(const ChooserRequest& request) {
    if (!environment_.fileChooser) return;
    const auto chosen = environment_.fileChooser->chooseFile(request);
    if (!chosen) return;
    tasks_.spawn(importClientTask(*chosen));
}

Task<void> AppStore::importClientTask(fs::path file) {
    try {
        auto copyChecked = [file, copy = dataDirectory_ / "GoogleOAuth.json"] {
            const std::string text = readClientFile(file);
            OAuthClient checked = OAuthClient::decode(text);
            // Atomic, then mode 0600.
            JSONFile::writeBytes(text, copy);
            return checked;
        };
        OAuthClient client = co_await tasks_.onWorker(copyChecked);
        configuration_.usesImportedClient = true;
        configurationDidChange();
        persist();
        useClient(std::move(client));
    } catch (const std::exception& error) {
        setErrorMessage(describe(error));
    }
}

void AppStore::useBundledClient() {
    const auto bundled = bundledClient();
    if (!bundled) {
        setErrorMessage(std::string(noBundledClientMessage));
        return;
    }
    try {
        loadClient(*bundled);
        configuration_.usesImportedClient = false;
        configurationDidChange();
        persist();
    } catch (const std::exception& error) {
        setErrorMessage(describe(error));
    }
}

void AppStore::connectAccount(bool email, const std::optional<GoogleAccount>& account) {
    if (!auth_) {
        // No sign-in follows the import; the user connects again. Asked to sign in, the user
        // learns first what file is wanted and why.
        importClient(
            ChooserRequest{importClientMessage, {"*.json"}, false, clientNeededTitle, clientNeededExplanation});
        return;
    }
    if (isConnecting_) return;
    // The handle first: whoever sees the sign-in start can cancel it.
    signInCancel_ = std::make_shared<LinkedCancellation>(tasks_.shutdownToken());
    publish(isConnecting_, true, &AppStore::isConnectingChanged);
    tasks_.spawn(signInTask(email, account, *auth_, signInCancel_));
}

Task<void> AppStore::signInTask(bool email, std::optional<GoogleAccount> account, GoogleAuth auth,
                                std::shared_ptr<LinkedCancellation> cancel) {
    try {
        // An account that may already send keeps that permission when connected again.
        const bool sendEmail = email || (account && account->canSendEmail);
        std::optional<std::string> hint;
        if (account) hint = account->email;
        auto signInAndSave = [signIn = signIn_, auth, sendEmail, hint, token = cancel->token()] {
            const OAuthToken granted = signIn->authorize(auth, sendEmail, hint, token);
            // Stores the token; from here on it stays stored whatever becomes of the rest.
            return auth.save(granted, token);
        };
        GoogleAccount connected = co_await tasks_.onWorker(signInAndSave);

        auto& accounts = configuration_.accounts;
        const bool isFirstAccount = accounts.empty();
        const auto known = std::find_if(accounts.begin(), accounts.end(),
                                        [&](const GoogleAccount& stored) { return stored.id == connected.id; });
        if (known != accounts.end())
            *known = connected;
        else
            accounts.push_back(connected);
        EmailSettings& settings = configuration_.email;
        if (settings.recipient.empty()) settings.recipient = connected.email;
        if (email && connected.canSendEmail) settings.accountID = connected.id;
        if (auto defaults = EmailDefaults::applying(settings, connected, isFirstAccount)) settings = *defaults;
        configurationDidChange();
        persist();
        refreshCredentialAvailability();
    } catch (const CancellationError&) {
        // Cancelled by the user: nothing to show.
    } catch (const std::exception& error) {
        setErrorMessage(describe(error));
    }
    signInCancel_.reset();
    publish(isConnecting_, false, &AppStore::isConnectingChanged);
}

void AppStore::removeAccount(const GoogleAccount& account) {
    // A copy: the caller may hand over the stored entry itself, which the removal below moves.
    const std::string id = account.id;
    const bool usedByUnit = std::any_of(configuration_.units.begin(), configuration_.units.end(),
                                        [&](const SyncUnit& unit) { return unit.accountID == id; });
    // A stored sender counts even while summaries are off.
    if (usedByUnit || configuration_.email.accountID == id) {
        setErrorMessage(std::string(accountInUseMessage));
        return;
    }
    try {
        AppCredentials::remove(GoogleAuth::storageIdentifier(id));
    } catch (const std::exception& error) {
        setErrorMessage(describe(error));
        return;
    }
    std::erase_if(configuration_.accounts, [&](const GoogleAccount& stored) { return stored.id == id; });
    configurationDidChange();
    try {
        persist();
        refreshCredentialAvailability();
    } catch (const std::exception& error) {
        setErrorMessage(describe(error));
    }
}

}  // namespace dorovuzeze
