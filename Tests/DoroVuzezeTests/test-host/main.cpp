// The application as built, started as its own process but reaching Google and rclone through
// the tests' fakes: dorovuzeze-test-host <Google origin> <rclone program>. Tests use it where the
// whole process must go (a SIGKILL in the middle of a backup).
#include <cstdio>
#include <string>

#include "Shell/DoroVuzezeApp.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <Google origin> <rclone program>\n", argv[0]);
        return 2;
    }
    const std::string origin = argv[1];
    const std::string rclone = argv[2];
    // Qt must not read the two as its own options.
    int qtArguments = 1;
    return dorovuzeze::DoroVuzezeApp::main(qtArguments, argv, [&](dorovuzeze::AppEnvironment live) {
        live.endpoints = dorovuzeze::GoogleEndpoints::at(origin);
        live.rcloneCandidates = {rclone};
        return live;
    });
}
