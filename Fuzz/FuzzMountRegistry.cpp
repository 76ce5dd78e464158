// "mounts.json" and a work folder's marker, as the mount component decodes them.
#include "FuzzSupport.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

using namespace dorovuzeze;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::reading([&] { (void)encodeJSON(decodeJSON<SnapshotMount::Registry>(fuzz::text(data, size)), false); });
    return fuzz::reading([&] { (void)encodeJSON(decodeJSON<SnapshotMount::Entry>(fuzz::text(data, size)), false); });
}
