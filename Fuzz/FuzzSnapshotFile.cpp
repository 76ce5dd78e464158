// A snapshot file as a listing reads it: decoded, then held to the path rules.
#include "FuzzSupport.hpp"
#include "Model/BackupPaths.hpp"
#include "Model/Snapshot.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

using namespace dorovuzeze;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::reading([&] {
        const auto snapshot = decodeJSON<Snapshot>(fuzz::text(data, size));
        BackupPaths::validateEntries(snapshot.entries);
        (void)encodeJSON(snapshot);
    });
}
