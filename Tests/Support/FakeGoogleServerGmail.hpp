#pragma once
// The Gmail send endpoint of the fake Google server: POST /gmail/v1/users/me/messages/send.
// It requires a bearer token it was told to accept, or one the server's token endpoint issued
// or knows (a refreshed token), and a JSON body of exactly one member "raw"
// holding unpadded base64url, and keeps each decoded message. Scripted statuses go through the
// server's enqueue(), which answers before the endpoint looks at the request.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FakeGoogleServer.hpp"

namespace dorovuzeze::test {

class FakeGoogleAuth;

class FakeGmail {
public:
    struct Message {
        std::string accessToken;
        std::string raw;  // the decoded MIME bytes
    };

    static constexpr const char* sendPath = "/gmail/v1/users/me/messages/send";

    // The endpoint's state on that server.
    static FakeGmail& of(FakeGoogleServer& server);

    void acceptToken(const std::string& accessToken);
    std::vector<Message> messages() const;

    // The endpoint's answer to one request (used by the route); `auth` vouches for the tokens
    // the server issued.
    FakeReply receive(const FakeRequest& request, const FakeGoogleAuth* auth = nullptr);

private:
    mutable std::mutex mutex_;
    std::set<std::string> tokens_;
    std::vector<Message> messages_;
};

}  // namespace dorovuzeze::test
