#pragma once
// The credential store: opaque values under short identifiers, kept in one file that only the
// user can read ("Credentials/credentials.json" in the data directory). Every access is
// serialised inside the process and across processes, checks the folder and files first and
// rewrites the file whole and durably. A failed check touches nothing and throws BackupError
// with the user's sentence; another process holding the lock gives LockBusyError.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "System/Base64.hpp"

namespace dorovuzeze {

// The store of one credential folder (data directory / "Credentials").
class CredentialFileStore {
public:
    // The file holds a few kilobytes per account.
    static constexpr std::size_t fileSizeLimit = 4'000'000;

    explicit CredentialFileStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const { return directory_; }

    // The stored bytes, or nothing when the identifier has no value.
    std::optional<Bytes> read(const std::string& identifier) const;
    // Stores the bytes under the identifier (replacing an earlier value) and rewrites the file.
    void save(const Bytes& value, const std::string& identifier) const;
    // Deletes the identifier's value and rewrites the file, also when it had none.
    void remove(const std::string& identifier) const;

    // The content of "credentials.json".
    struct Document {
        std::int64_t version = 1;
        std::map<std::string, Bytes> values;
    };

    // Runs `body` under the process lock and the file lock, after the folder checks. The body
    // must not call the store again (neither lock is re-entrant).
    void access(const std::function<void()>& body) const;
    Document load() const;
    void write(const Document& document) const;
    void prepareDirectory() const;
    void validateDirectory() const;

    // Whether the item carries access-control entries beyond its permission bits.
    static bool hasACL(const std::filesystem::path& item);
    // The identifier unchanged when it has 1 to 200 characters of A-Z, a-z, 0-9, ".", "_", "-".
    static const std::string& validated(const std::string& identifier);

private:
    std::filesystem::path directory_;
};

// The store of the current data directory; the environment is read anew on every call.
namespace AppCredentials {

CredentialFileStore store();
std::optional<Bytes> read(const std::string& identifier);
// True when read() would return bytes; every store error is thrown.
bool contains(const std::string& identifier);
void save(const Bytes& value, const std::string& identifier);
void remove(const std::string& identifier);

}  // namespace AppCredentials

}  // namespace dorovuzeze
