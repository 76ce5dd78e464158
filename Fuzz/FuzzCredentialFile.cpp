// "credentials.json" as the credential store reads it, with its checks and lock.
#include <stdlib.h>

#include <filesystem>

#include "FuzzSupport.hpp"
#include "Google/Credentials.hpp"
#include "System/Base64.hpp"

using namespace dorovuzeze;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CredentialFileStore store = [] {
        std::filesystem::permissions(fuzz::folder(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        CredentialFileStore made(fuzz::folder() / "Credentials");
        made.save(Bytes{1}, "google.1");  // makes the folder as the store wants it
        return made;
    }();
    fuzz::place(store.directory() / "credentials.json", data, size);
    return fuzz::reading([&] { (void)store.read("google.1"); });
}
