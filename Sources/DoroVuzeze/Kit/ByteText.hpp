#pragma once
// Byte counts as text.
#include <cstdint>
#include <string>

namespace dorovuzeze {

// "0 B" for zero, else the file-style byte count ("1.5 MB").
std::string byteText(std::int64_t bytes);

}  // namespace dorovuzeze
