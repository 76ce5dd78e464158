#pragma once
// The addresses of Google's services.
#include <string>
#include <string_view>

namespace dorovuzeze {

// The addresses of Google's services. The defaults are Google's published ones; tests point
// them at a fake server on 127.0.0.1. Plain http is accepted for loopback hosts only.
struct GoogleEndpoints {
    std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string token = "https://oauth2.googleapis.com/token";
    std::string userinfo = "https://openidconnect.googleapis.com/v1/userinfo";
    // Drive API v3 base, ending in "/": "files", "drives", "files/<id>" are appended.
    std::string drive = "https://www.googleapis.com/drive/v3/";
    std::string gmailSend = "https://gmail.googleapis.com/gmail/v1/users/me/messages/send";

    // Every service under one origin such as "http://127.0.0.1:8080", with Google's paths.
    static GoogleEndpoints at(std::string_view origin);

    bool operator==(const GoogleEndpoints&) const = default;
};

}  // namespace dorovuzeze
