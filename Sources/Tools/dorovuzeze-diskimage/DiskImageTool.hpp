#pragma once
// dorovuzeze-diskimage: makes, attaches, detaches and lists the read-only snapshot images.
//
//   create -quiet -srcfolder <folder> -format UDRO -fs HFS+ -volname <name> <image>
//   attach -readonly -plist <image>
//   detach <mount point>
//   info -plist
//
// Images are squashfs files with the volume name in a trailer after the file system. Attaching
// runs squashfuse with the image path as the mount's source, so the kernel's mount table alone
// says what is attached: the tool keeps no state and finds everything again after a crash.
// Exit status 0 is success (only the property list is printed), 1 a failure, 2 a command line
// it does not accept.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Processes/ProcessRunner.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"

namespace dorovuzeze::diskimage {

// A failure the tool reports on standard error before it exits with status 1.
struct Failure {
    std::string message;
};
[[noreturn]] void fail(std::string message);
std::string systemReason(int code);

// ---- Running programs (DiskImageChildren.cpp)

// Cancelled by SIGTERM, SIGINT or SIGHUP: the program running then gets SIGTERM and is awaited.
const CancellationToken& stopToken();
// From the start of main, before any other thread: the stop signals go to a thread of their own.
void installStopHandling();
// Runs a program through the core's runner (standard input /dev/null, output and errors
// together, no other descriptor); a stop ends it and throws CancellationError.
ProcessRunner::Result runChild(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// ---- What is attached (DiskImageInventory.cpp)

struct Entity {
    std::string device;
    std::optional<std::string> mountPoint;
    // False for a mount whose FUSE daemon has died: it stays in the mount table, but every access
    // answers "Transport endpoint is not connected" until it is detached.
    bool usable = true;
};

struct Attached {
    std::string image;
    std::vector<Entity> entities;
};

// Every attached image: squashfuse mounts, squashfs loop mounts and loop devices holding one of
// this tool's images without a mount. Read from the kernel's tables and /proc, never touching a
// mounted file system, except a bounded look at a mount whose daemon is gone.
std::vector<Attached> inventory();
// The volume name a trailer records in an image; nothing when it is not one of this tool's.
std::optional<std::string> volumeNameOf(const std::filesystem::path& image);
// Whether anything is mounted at the path, as the mount table says (true when it cannot be read).
bool isMounted(const std::string& mountPoint);
// Some process has a file, a memory mapping, its working or root folder inside the volume.
bool isHeld(const std::string& mountPoint);

// The squashfuse daemons serving a mount point, as pids.
std::vector<pid_t> daemonsServing(const std::string& mountPoint);

// ---- Answers (DiskImageAnswers.cpp)

// The attach answer: one entity mounted at the point.
std::string attachAnswer(const std::string& mountPoint);
// The info answer: every attached image with its entities.
std::string infoAnswer(const std::vector<Attached>& images);
// Writes the whole answer to standard output.
void printOut(const std::string& text);

// ---- Commands (DiskImageCommands.cpp)

int create(const std::filesystem::path& source, const std::string& volumeName, const std::filesystem::path& image);
int attach(const std::filesystem::path& image);
int detach(const std::filesystem::path& mountPoint);
int info();

}  // namespace dorovuzeze::diskimage
