/*
 * Holds picked opens by leaving their fanotify permission events unanswered: the kernel keeps the
 * opening process waiting until an answer is written or the group is closed. The constructor
 * mounts, marks and then starts one watcher thread, which does the reading and answering of
 * events. Other threads reach it through two flags and the held list, guarded by one mutex, and
 * through an eventfd that wakes its poll. The destructor joins that thread before it closes the
 * group and detaches the mounts.
 */
#include "OpenHold.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "TestSupport.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze::test {

namespace {

std::string reasonOf(const std::string& what) { return what + ": " + std::strerror(errno); }

// The kernel matches an answer to its event by descriptor number, so the answer is written before
// the descriptor is closed.
void allow(int group, int event) {
    const fanotify_response response{event, FAN_ALLOW};
    [[maybe_unused]] const ssize_t written = ::write(group, &response, sizeof response);
    ::close(event);
}

// A folder made a mount of its own, so that a mount mark watches only what lies below it.
bool mountOnItself(const fs::path& folder) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    // Kept out of other mount namespaces.
    ::mount(nullptr, folder.c_str(), nullptr, MS_PRIVATE, nullptr);
    return true;
}

}  // namespace

std::optional<std::string> OpenHold::unavailableReason() {
    // Tried once per process and then remembered; the trial bind-mounts and marks a throwaway
    // folder as the constructor does the real ones.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (::geteuid() != 0) return "holding opens with fanotify needs root";
        const UniqueFD group(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
        if (!group) return reasonOf("fanotify cannot be used");
        const TestFolder folder;
        if (!mountOnItself(folder.path())) return reasonOf("a folder cannot be bind-mounted");
        const bool marked = ::fanotify_mark(group.get(), FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM | FAN_ONDIR,
                                            AT_FDCWD, folder.path().c_str()) == 0;
        // Built before the unmount, which may overwrite errno.
        const std::string markFailure = marked ? std::string() : reasonOf("fanotify cannot watch a mount");
        ::umount2(folder.path().c_str(), MNT_DETACH);
        if (!marked) return markFailure;
        return std::nullopt;
    }();
    return reason;
}

OpenHold::OpenHold(std::vector<fs::path> folders, Picker pick) : pick_(std::move(pick)) {
    try {
        for (const fs::path& folder : folders) {
            if (!mountOnItself(folder)) throw std::runtime_error(reasonOf("cannot bind-mount " + folder.string()));
            mounted_.push_back(folder);
        }
        // FAN_CLASS_CONTENT admits permission events, and FAN_NONBLOCK keeps the watcher's read
        // from stalling, so it can still be woken through stop_.
        group_.reset(
            ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC | O_LARGEFILE));
        if (!group_) throw std::runtime_error(reasonOf("fanotify_init"));
        for (const fs::path& folder : mounted_) {
            if (::fanotify_mark(group_.get(), FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                                folder.c_str()) != 0) {
                throw std::runtime_error(reasonOf("fanotify_mark " + folder.string()));
            }
        }
        stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stop_) throw std::runtime_error(reasonOf("eventfd"));
        // Started last: the thread uses both descriptors at once, and no later step can throw
        // while it runs.
        watcher_ = std::thread([this] { watch(); });
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the mounts made so far,
        // which are those in mounted_, are undone here.
        group_.reset();
        for (const fs::path& folder : mounted_) ::umount2(folder.c_str(), MNT_DETACH);
        throw;
    }
}

OpenHold::~OpenHold() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
    watcher_.join();
    // Closing the group lets every open it still holds go on.
    group_.reset();
    for (const fs::path& folder : mounted_) ::umount2(folder.c_str(), MNT_DETACH);
}

bool OpenHold::waitHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Entries stay in held_ after release(), so this also answers true at once for an open held
    // earlier.
    return changed_.wait_for(lock, timeout, [&] { return !held_.empty(); });
}

std::vector<OpenHold::Open> OpenHold::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void OpenHold::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    // Writes to an eventfd add up: this one and the destructor's may leave 2, which one read
    // clears, so watch() decides by the flags and not by the count.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
}

void OpenHold::watch() {
    std::vector<int> holding;
    bool released = false;
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{group_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(stop_.get(), &count, sizeof count);
            std::lock_guard lock(mutex_);
            released = released_ || ending_;
            if (released) {
                for (const int event : holding) allow(group_.get(), event);
                holding.clear();
            }
            if (ending_) break;
        }
        // The stop signal was handled first, so opens read below in the same round already see the
        // new value of released.
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t length = ::read(group_.get(), buffer, sizeof buffer);
        if (length <= 0) continue;
        auto left = static_cast<int>(length);
        for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, left);
             event = FAN_EVENT_NEXT(event, left)) {
            if (event->vers != FANOTIFY_METADATA_VERSION || event->fd < 0) continue;
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", event->fd);
            char target[PATH_MAX];
            // readlink adds no terminating zero, so the length comes from its result; a failure
            // gives an empty path.
            const ssize_t size = ::readlink(link, target, sizeof target);
            const Open open{event->pid, std::string(target, size > 0 ? static_cast<std::size_t>(size) : 0)};
            // The picker runs without the mutex, so it may itself use held(); after a release it
            // is no longer asked.
            if (!released && pick_(open)) {
                holding.push_back(event->fd);
                std::lock_guard lock(mutex_);
                held_.push_back(open);
                changed_.notify_all();
            } else {
                allow(group_.get(), event->fd);
            }
        }
    }
    // Opens can still be held here when poll failed; after an ordered end the list is already
    // empty.
    for (const int event : holding) allow(group_.get(), event);
}

}  // namespace dorovuzeze::test
