/*
 * Connects an environment to the fake Google server, the OAuth client it expects and the fake
 * browser, then parses the last address that browser opened.
 */
#include "SignInSupport.hpp"

namespace dorovuzeze::test {

SignInScene::SignInScene(AppTestEnvironment& env) {
    env.environment.endpoints = google.endpoints();
    env.writeBundledClient();
    fakeAuth.expectClient("bundled.apps.googleusercontent.com", "secret");
    env.opener->browser = browser.opener();
}

AuthorizationPage SignInScene::lastPage() const {
    const auto urls = browser.openedURLs();
    // An empty page if nothing has been opened yet.
    return urls.empty() ? AuthorizationPage{} : AuthorizationPage::parse(urls.back());
}

}  // namespace dorovuzeze::test
