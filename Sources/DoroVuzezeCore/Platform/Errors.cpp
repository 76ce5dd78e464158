#include "Platform/Errors.hpp"

#include <cstring>

#include "Platform/Unicode.hpp"

namespace dorovuzeze {

std::string errnoText(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text;
}

void throwFileError(int code, const std::string& prefix) {
    throw FileError(code, prefix + ": " + errnoText(code) + ".");
}

std::string quoted(const std::string& text) { return "\u201c" + replacingInvalidUTF8(text) + "\u201d"; }

std::string describe(const std::exception& error) { return error.what(); }

}  // namespace dorovuzeze
