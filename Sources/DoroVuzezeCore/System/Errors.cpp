/*
 * Turns errno values and caught exceptions into the sentences a user reads, and sorts exceptions
 * into kinds by their dynamic type. Failure::of joins both results in a plain value that outlives
 * the exception.
 */
#include "System/Errors.hpp"

#include <cstring>

#include "System/Unicode.hpp"

namespace dorovuzeze {

std::string errnoText(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text;
}

std::string withSystemReason(const std::string& sentence, int code) { return sentence + " " + errnoText(code) + "."; }

// The errno value also travels in the error's code(), so a caller can catch the error and throw it
// again under another prefix.
void throwFileError(int code, const std::string& prefix) {
    throw FileError(code, prefix + ": " + errnoText(code) + ".");
}

std::string quoted(const std::string& text) { return "\u201c" + replacingInvalidUTF8(text) + "\u201d"; }

std::string describe(const std::exception& error) { return error.what(); }

ErrorKind kindOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const UserError*>(&error)) return own->kind();
    if (dynamic_cast<const CancellationError*>(&error)) return ErrorKind::cancelled;
    if (dynamic_cast<const DecodingError*>(&error)) return ErrorKind::decoding;
    if (dynamic_cast<const EncodingError*>(&error)) return ErrorKind::encoding;
    if (dynamic_cast<const URLError*>(&error)) return ErrorKind::transport;
    // FileError and ReadLimitError end up here too, since both derive from std::system_error.
    if (dynamic_cast<const std::system_error*>(&error)) return ErrorKind::platform;
    return ErrorKind::general;
}

Failure Failure::of(const std::exception& error) { return Failure{kindOf(error), describe(error)}; }

}  // namespace dorovuzeze
