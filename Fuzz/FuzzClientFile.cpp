// An OAuth client document ("GoogleOAuth.json") as the sign-in loads it.
#include "FuzzSupport.hpp"
#include "Google/OAuthClient.hpp"

using namespace dorovuzeze;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = fuzz::folder() / "GoogleOAuth.json";
    fuzz::place(file, data, size);
    return fuzz::reading([&] { (void)OAuthClient::load(file); });
}
