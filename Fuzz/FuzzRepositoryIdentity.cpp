// "Repository.json" as validate() reads it, from a repository's own folder.
#include <filesystem>

#include "FuzzSupport.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const UUID unit = *UUID::parse("5E1F3A2B-0C4D-4E6F-8A9B-1C2D3E4F5A6B");
    // Set up once per process: initialize() runs on the first input only. Later inputs replace
    // Repository.json in that same folder, so each validate() meets the new bytes inside an
    // otherwise initialized repository.
    static const BackupRepository repository = [] {
        BackupRepository made(fuzz::folder(), unit);
        made.initialize();
        return made;
    }();
    fuzz::place(repository.root / "Repository.json", data, size);
    return fuzz::reading([&] { repository.validate(); });
}
