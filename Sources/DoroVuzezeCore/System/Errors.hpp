#pragma once
// The system's error types. Every message is the complete sentence the user sees.
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace dorovuzeze {

// What a failure is, for the code that reacts to it; the sentence is only ever shown.
enum class ErrorKind {
    general,
    cancelled,               // CancellationError
    lockBusy,                // a lock another holder has (repository, application, credential store)
    mountBusy,               // the mount registry is held, or this snapshot's operation is under way
    snapshotGone,            // the listed snapshot is no longer published
    destinationUnavailable,  // the destination or its repository is not there, or not the one expected
    platform,                // std::system_error, FileError, ReadLimitError
    decoding,                // DecodingError
    encoding,                // EncodingError
    transport,               // URLError
};

// The user's sentence and its kind; the base of the errors the system raises itself. what() is
// exactly the sentence.
class UserError : public std::exception {
public:
    UserError(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}
    const std::string& message() const noexcept { return message_; }
    ErrorKind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    ErrorKind kind_;
};

// The system's general user-facing error.
class BackupError : public UserError {
public:
    explicit BackupError(std::string message, ErrorKind kind = ErrorKind::general)
        : UserError(std::move(message), kind) {}
    bool operator==(const BackupError& other) const { return message() == other.message() && kind() == other.kind(); }
};

// Carries the busy message of a lock that another holder has. Not a BackupError: code that turns
// a BackupError into its own sentence lets a busy lock pass.
class LockBusyError : public UserError {
public:
    explicit LockBusyError(std::string message, ErrorKind kind = ErrorKind::lockBusy)
        : UserError(std::move(message), kind) {}
};

// Cancellation of the calling task; reported as "cancelled" or not at all.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// A JSON document that does not have the expected shape. The user sees only the platform's
// sentence; `detail` says what was wrong, for tests and debugging.
class DecodingError : public std::exception {
public:
    static constexpr const char* description =
        "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    explicit DecodingError(std::string detail = {}) : detail_(std::move(detail)) {}
    const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description; }

private:
    std::string detail_;
};

// A platform failure whose description is one complete sentence naming the item and the reason,
// e.g. "The folder “/media/disk/DoroVuzeze” could not be created: Permission denied."
class FileError : public std::system_error {
public:
    FileError(int code, std::string sentence)
        : std::system_error(code, std::generic_category()), sentence_(std::move(sentence)) {}
    const char* what() const noexcept override { return sentence_.c_str(); }

private:
    std::string sentence_;
};

// A file refused, before or while it was read, because it passes its reader's size limit or the
// memory to hold it could not be had. Never a sign that the file is damaged, so readers that turn
// their failures into "damaged" messages pass this one on.
class ReadLimitError : public FileError {
public:
    using FileError::FileError;
};

// A value the JSON writer cannot write (a number that is not finite, text that is not valid
// UTF-8): nothing unreadable is ever written. The user sees only the platform's sentence.
class EncodingError : public std::invalid_argument {
public:
    static constexpr const char* description =
        "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
    explicit EncodingError(std::string detail = {}) : std::invalid_argument(description), detail_(std::move(detail)) {}
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

// A transport failure of an HTTP request (no answer, time-out, lost connection, ...).
class URLError : public std::exception {
public:
    enum class Code {
        unknown,
        cancelled,  // aborted, but not through the caller's cancellation token
        badURL,
        unsupportedURL,  // scheme not allowed (plain http to a non-loopback host)
        timedOut,        // no progress for the request's time-out interval
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,  // connection closed before a complete answer
        secureConnectionFailed,
        httpTooManyRedirects,
        badServerResponse,
    };
    URLError(Code code, std::string description) : code_(code), description_(std::move(description)) {}
    Code code() const noexcept { return code_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Code code_;
    std::string description_;
};

// The reason text of an errno value, as the platform words it ("Permission denied").
std::string errnoText(int code);

// A complete sentence followed by the system's reason for the failure: "<sentence> <Reason>."
std::string withSystemReason(const std::string& sentence, int code);

// Throws FileError with "<prefix>: <reason>." e.g. prefix "The file “/a” could not be read".
[[noreturn]] void throwFileError(int code, const std::string& prefix);

// Encloses text in the system's curly quotes: “text”. Bytes that are not valid UTF-8 (a file
// name can hold any) become U+FFFD, so every message stays text that can be shown and stored.
std::string quoted(const std::string& text);

// The text shown for any caught exception.
std::string describe(const std::exception& error);

// The kind of any caught exception: a UserError's own, else the one of its type.
ErrorKind kindOf(const std::exception& error);

// A caught failure as code keeps it across a suspension.
struct Failure {
    ErrorKind kind;
    std::string message;  // describe(error)

    static Failure of(const std::exception& error);
    bool operator==(const Failure&) const = default;
};

}  // namespace dorovuzeze
