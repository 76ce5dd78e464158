#include "Google/GoogleEndpoints.hpp"

#include <openssl/rand.h>

// Web encodings for OAuth and Gmail requests, and the service addresses.

namespace dorovuzeze {

GoogleEndpoints GoogleEndpoints::at(std::string_view origin) {
    std::string base(origin);
    while (!base.empty() && base.back() == '/') base.pop_back();
    GoogleEndpoints endpoints;
    endpoints.authorization = base + "/o/oauth2/v2/auth";
    endpoints.token = base + "/token";
    endpoints.userinfo = base + "/v1/userinfo";
    endpoints.drive = base + "/drive/v3/";
    endpoints.gmailSend = base + "/gmail/v1/users/me/messages/send";
    return endpoints;
}

}  // namespace dorovuzeze
