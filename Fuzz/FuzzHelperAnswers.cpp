// The disk-image helper's "info" and "attach" answers.
#include "FuzzSupport.hpp"
#include "Mounting/SnapshotMount.hpp"

using namespace dorovuzeze;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // This reader's refusal is swallowed and its result ignored, so the same input still reaches
    // the second reader below.
    fuzz::reading([&] { (void)SnapshotMount::parse(fuzz::text(data, size)); });
    return fuzz::reading([&] { (void)SnapshotMount::attachPoint(fuzz::text(data, size)); });
}
