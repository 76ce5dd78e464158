#pragma once
// A Google sign-in the test can play through: the fake Google server behind the environment's
// endpoints, the bundled OAuth client it expects, and a browser that answers Google's page as the
// test says.
#include <functional>
#include <string>

#include "AppTestSupport.hpp"
#include "FakeBrowser.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerAuth.hpp"

namespace dorovuzeze::test {

class SignInScene {
public:
    // Points the environment at the server and its opener at the browser; writes the bundled client.
    explicit SignInScene(AppTestEnvironment& env);

    FakeGoogleServer google;
    FakeGoogleAuth& fakeAuth = FakeGoogleAuth::of(google);
    // How the user answers Google's page; nothing: the page stays open.
    std::function<void(const AuthorizationPage&)> answer;
    FakeBrowser browser{[this](const AuthorizationPage& page) {
        if (answer) answer(page);
    }};

    // The authorization page the browser was last sent to.
    AuthorizationPage lastPage() const;
};

}  // namespace dorovuzeze::test
