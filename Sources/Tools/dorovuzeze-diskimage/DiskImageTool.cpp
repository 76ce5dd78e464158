// The command line of dorovuzeze-diskimage (see DiskImageTool.hpp).
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <initializer_list>

#include "DiskImageTool.hpp"
#include "System/Errors.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::diskimage;

namespace {

int usage() {
    std::fputs(
        "usage: dorovuzeze-diskimage create -quiet -srcfolder <folder> -format UDRO -fs HFS+ -volname <name> <image>\n"
        "       dorovuzeze-diskimage attach -readonly -plist <image>\n"
        "       dorovuzeze-diskimage detach <mount point>\n"
        "       dorovuzeze-diskimage info -plist\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing the caller left open (a lock, a socket) may reach the daemons started from here.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    // Runs after the descriptors are closed, so that sweep cannot take away anything opened from
    // here on.
    installStopHandling();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Matches the whole command line by position. A null word stands for a value the caller
    // chooses, and fixed may not hold more words than count, since the size check alone keeps
    // args[i] in range.
    auto is = [&](std::initializer_list<const char*> fixed, std::size_t count) {
        if (args.size() != count) return false;
        std::size_t i = 0;
        for (const char* word : fixed) {
            if (word && args[i] != word) return false;
            ++i;
        }
        // An empty value is refused too, so detach "" prints the usage and exits with 2 instead of
        // reaching the command.
        for (const auto& arg : args) {
            if (arg.empty()) return false;
        }
        return true;
    };
    try {
        if (is({"create", "-quiet", "-srcfolder", nullptr, "-format", "UDRO", "-fs", "HFS+", "-volname", nullptr,
                nullptr},
               11)) {
            // Positions 3, 9 and 10 are the null words above: source folder, volume name and
            // image.
            return create(args[3], args[9], args[10]);
        }
        if (is({"attach", "-readonly", "-plist", nullptr}, 4)) return attach(args[3]);
        if (is({"detach", nullptr}, 2)) return detach(args[1]);
        if (is({"info", "-plist"}, 2)) return info();
        return usage();
    } catch (const diskimage::Failure& failure) {
        // Failure does not derive from std::exception, so it needs a handler of its own.
        std::fprintf(stderr, "dorovuzeze-diskimage: %s\n", failure.message.c_str());
    } catch (const CancellationError&) {
        std::fprintf(stderr, "dorovuzeze-diskimage: Stopped.\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dorovuzeze-diskimage: %s\n", error.what());
    }
    // Reached only after one of the handlers above has printed its line; commands and usage return
    // their own status.
    return 1;
}
