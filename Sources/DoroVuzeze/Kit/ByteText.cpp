// Byte counts as text.
#include "Kit/ByteText.hpp"
#include "System/Formatting.hpp"

namespace dorovuzeze {

std::string byteText(std::int64_t bytes) { return bytes == 0 ? std::string("0 B") : formatByteCount(bytes); }

}  // namespace dorovuzeze
