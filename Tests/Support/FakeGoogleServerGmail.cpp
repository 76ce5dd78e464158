/*
 * Checks a send request in turn for its token, content type and body, and stores the decoded
 * message only once all have passed. A refusal returns at once with 401 or 400 and leaves the
 * stored messages unchanged. Tests allow tokens beforehand with acceptToken and read the result
 * through messages(), which returns a copy taken under the lock.
 */
#include "FakeGoogleServerGmail.hpp"

#include "FakeGoogleServerAuth.hpp"

#include "System/Base64.hpp"
#include "System/Errors.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze::test {

static const FakeGoogleServer::Registration gmail("gmail", [](FakeGoogleServer& server) {
    server.route("POST", FakeGmail::sendPath, [&server](const FakeRequest& request) {
        return FakeGmail::of(server).receive(request, &FakeGoogleAuth::of(server));
    });
});

FakeGmail& FakeGmail::of(FakeGoogleServer& server) { return server.extension<FakeGmail>(); }

void FakeGmail::acceptToken(const std::string& accessToken) {
    std::lock_guard lock(mutex_);
    tokens_.insert(accessToken);
}

std::vector<FakeGmail::Message> FakeGmail::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

static FakeReply badRequest(const std::string& why) {
    return FakeReply::json("{\"error\":{\"code\":400,\"message\":\"" + why + "\"}}", 400);
}

// Unpadded base64url only; anything else gives nothing.
static std::optional<std::string> base64URLDecoded(std::string text) {
    // Turns the URL alphabet into the standard one for base64Decode. Characters that only standard
    // base64 has are refused first, since they would otherwise decode unnoticed.
    for (char& c : text) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
    }
    // One character left over carries 6 bits, less than a byte, so no encoder produces that
    // length. Two left over get "==" and three get "=".
    if (text.size() % 4 == 1) return std::nullopt;
    while (text.size() % 4 != 0) text += '=';
    const auto bytes = base64Decode(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

FakeReply FakeGmail::receive(const FakeRequest& request, const FakeGoogleAuth* auth) {
    const auto authorization = request.header("Authorization");
    const std::string bearer = "Bearer ";
    {
        // accountFor locks the mutex of FakeGoogleAuth while this one is held. FakeGoogleAuth
        // never calls back into this class, so the two are always taken in the same order.
        std::lock_guard lock(mutex_);
        if (!authorization || !authorization->starts_with(bearer) ||
            (!tokens_.count(authorization->substr(bearer.size())) &&
             !(auth && auth->accountFor(authorization->substr(bearer.size())))))
            return FakeReply::json("{\"error\":{\"code\":401,\"status\":\"UNAUTHENTICATED\"}}", 401);
    }
    const auto type = request.header("Content-Type");
    // A prefix test, so a charset parameter after the type is accepted.
    if (!type || !type->starts_with("application/json")) return badRequest("not JSON");

    std::optional<std::string> raw;
    try {
        parseJSON(request.body, [&](const JSONValue& root) {
            const JSONObject object = root.object();
            // Leaves only the callback. raw then stays unset, as it does for a member that is
            // missing, not a string or badly encoded, and one check below answers them all.
            if (object.raw().size() != 1) return;
            if (const auto member = object.optional("raw"); member && member->isString())
                raw = base64URLDecoded(member->string());
        });
    } catch (const DecodingError&) {
        return badRequest("malformed body");
    }
    // badRequest pastes its text into JSON as it is, so these quotes bring their own backslashes.
    if (!raw) return badRequest("the body must be {\\\"raw\\\": unpadded base64url}");

    std::lock_guard lock(mutex_);
    messages_.push_back({authorization->substr(bearer.size()), *raw});
    // Counted after the push, so the first message is msg1.
    const std::string id = "msg" + std::to_string(messages_.size());
    return FakeReply::json("{\"id\":\"" + id + "\",\"threadId\":\"" + id + "\",\"labelIds\":[\"SENT\"]}");
}

}  // namespace dorovuzeze::test
