// "Configuration.json" as the controller reads it.
#include "FuzzSupport.hpp"
#include "Model/AppConfiguration.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

using namespace dorovuzeze;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::reading([&] {
        const auto configuration = decodeJSON<AppConfiguration>(fuzz::text(data, size));
        (void)encodeJSON(configuration);  // what was read can be written back
    });
}
