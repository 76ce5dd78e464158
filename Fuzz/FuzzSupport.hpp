#pragma once
// What the drivers share: the input as text, a private folder for the readers that take a file,
// and the rule that a reader may refuse its input with any of the system's errors, never crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "System/Files.hpp"

namespace dorovuzeze::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A folder of this process's own, removed at exit.
inline const std::filesystem::path& folder() {
    static const TemporaryFolder made("dorovuzeze-fuzz");
    return made.path();
}

// Writes the input where a reader expects its file.
inline void place(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    writeFileAtomically(file, text(data, size), AtomicWriteOptions{0600, false});
}

// Runs a reader over an input: every error it reports is an answer, not a finding.
template <typename Read>
int reading(Read&& read) {
    try {
        read();
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace dorovuzeze::fuzz
