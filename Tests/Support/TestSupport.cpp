/*
 * Controls what code going through the shared fileSystemCalls() table sees of the disk, and helps
 * tests build, read and watch real folders. The disk fixtures and the flush recorder replace
 * entries of that table and later put a saved copy back, so overlapping fixtures of different
 * kinds must end in reverse order of their making. The entries are plain function pointers that
 * cannot capture, so their state sits in file-level variables. The other helpers work on real
 * files, processes and threads.
 */
#include "TestSupport.hpp"

#include <sys/statfs.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "System/FileReading.hpp"
#include "System/Files.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {
void PrintTo(const Failure& failure, std::ostream* out) {
    *out << "kind " << static_cast<int>(failure.kind) << ": " << failure.message;
}
}  // namespace dorovuzeze

namespace dorovuzeze::test {

namespace {

std::atomic<int> refusedCalls{0};
std::atomic<bool> reportExFAT{true};
std::optional<FileSystemCalls> savedCalls;

int refuse(int code) {
    ++refusedCalls;
    errno = code;
    return -1;
}

}  // namespace

PlainDiskCalls::PlainDiskCalls(bool asExFAT) {
    // There is one slot for the saved table, so two of these must not live at once: the second
    // would save the first one's refusals as the table to restore.
    savedCalls = fileSystemCalls();
    refusedCalls = 0;
    reportExFAT = asExFAT;
    FileSystemCalls& calls = fileSystemCalls();
    calls.chmod = [](const char*, mode_t) { return refuse(EPERM); };
    calls.fchmod = [](int, mode_t) { return refuse(EPERM); };
    calls.renameNoReplace = [](const char*, const char*) { return refuse(EINVAL); };
    calls.link = [](const char*, const char*) { return refuse(EPERM); };
    calls.statfs = [](const char* path, struct statfs* info) {
        const int result = ::statfs(path, info);
        if (result == 0 && reportExFAT) info->f_type = 0x2011BAB0;  // EXFAT_SUPER_MAGIC
        return result;
    };
}

PlainDiskCalls::~PlainDiskCalls() { fileSystemCalls() = *savedCalls; }

namespace {
std::atomic<long> reportedType{0};
std::optional<FileSystemCalls> callsBeforeReportedType;
}  // namespace

ReportedDiskType::ReportedDiskType(long type) {
    // Saved in a slot of its own, so this can be used inside the lifetime of a PlainDiskCalls; its
    // statfs then replaces that one's and asks the kernel directly.
    callsBeforeReportedType = fileSystemCalls();
    reportedType = type;
    fileSystemCalls().statfs = [](const char* path, struct statfs* info) {
        const int result = ::statfs(path, info);
        if (result == 0) info->f_type = reportedType;
        return result;
    };
}

ReportedDiskType::~ReportedDiskType() { fileSystemCalls() = *callsBeforeReportedType; }

namespace {

std::mutex flushMutex;
std::vector<FolderFlushRecorder::Event> recordedEvents;
std::function<std::string(const fs::path&)> flushProbe;
std::optional<FileSystemCalls> callsBeforeRecording;
int recorders = 0;

fs::path pathOfDescriptor(int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
}

void record(FolderFlushRecorder::Step step, const fs::path& path, const fs::path& to = {}) {
    // The probe runs under this lock, so it must not call events() or anything that is itself
    // recorded: the mutex is not recursive.
    std::lock_guard guard(flushMutex);
    // A move is asked about where the item went.
    const fs::path& asked = to.empty() ? path : to;
    recordedEvents.push_back(
        FolderFlushRecorder::Event{step, path, to, flushProbe ? flushProbe(asked) : std::string()});
}

// A call on an open item, recorded, then made as before recording began.
template <FolderFlushRecorder::Step step, int (*FileSystemCalls::*call)(int)>
int recordedFlush(int fd) {
    // Recorded before the call, so the probe sees the state at the moment the flush is asked for,
    // and a failing flush is listed too.
    record(step, pathOfDescriptor(fd));
    return ((*callsBeforeRecording).*call)(fd);
}

// A move (or link), made as before recording began and recorded when it took place.
template <int (*FileSystemCalls::*call)(const char*, const char*)>
int recordedMove(const char* from, const char* to) {
    const int result = ((*callsBeforeRecording).*call)(from, to);
    if (result == 0) record(FolderFlushRecorder::Step::move, from, to);
    return result;
}

}  // namespace

FolderFlushRecorder::FolderFlushRecorder(std::function<std::string(const fs::path& folder)> probe) {
    recordedEvents.clear();
    flushProbe = std::move(probe);
    // A recorder made while another lives takes over its records and shares its calls.
    if (recorders++ > 0) return;
    callsBeforeRecording = fileSystemCalls();
    FileSystemCalls& calls = fileSystemCalls();
    calls.syncFolder = &recordedFlush<Step::folderFlush, &FileSystemCalls::syncFolder>;
    calls.syncFile = &recordedFlush<Step::fileFlush, &FileSystemCalls::syncFile>;
    calls.startWriteOut = &recordedFlush<Step::writeOut, &FileSystemCalls::startWriteOut>;
    calls.syncFileSystem = &recordedFlush<Step::fileSystemFlush, &FileSystemCalls::syncFileSystem>;
    calls.renameNoReplace = &recordedMove<&FileSystemCalls::renameNoReplace>;
    calls.link = &recordedMove<&FileSystemCalls::link>;
}

FolderFlushRecorder::~FolderFlushRecorder() {
    // The probe is dropped even while another recorder lives, whose later events then carry an
    // empty probe text; the table goes back with the last recorder.
    flushProbe = nullptr;
    if (--recorders == 0) fileSystemCalls() = *callsBeforeRecording;
}

std::vector<FolderFlushRecorder::Event> FolderFlushRecorder::events() const {
    std::lock_guard guard(flushMutex);
    return recordedEvents;
}

std::vector<FolderFlushRecorder::Flush> FolderFlushRecorder::flushes() const {
    std::vector<Flush> flushes;
    for (const Event& event : events()) {
        if (event.step == Step::folderFlush) flushes.push_back(Flush{event.path, event.probe});
    }
    return flushes;
}

std::vector<fs::path> FolderFlushRecorder::folders() const {
    std::vector<fs::path> folders;
    for (const Flush& flush : flushes()) folders.push_back(flush.folder);
    return folders;
}

int PlainDiskCalls::refusals() { return refusedCalls; }

// The body runs in a forked child, and its string, or the message of a standard exception it
// throws, comes back through a pipe. An empty result can mean an empty answer, a failed or short
// write, or a child that did not exit normally.
std::string answerOfChild(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string said;
        try {
            said = body();
        } catch (const std::exception& error) {
            said = error.what();
        }
        _exit(::write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(report[1]);
    const UniqueFD from(report[0]);
    // Read before waitpid: an answer larger than the pipe's buffer would block the child in write
    // while the parent waited for it. The read can end because the parent has closed its own write
    // end.
    const std::string said = readAll(from.get(), "the child's answer");
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : std::string();
}

TestFolder::TestFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's, so the string
    // must be modifiable.
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "dorovuzeze-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
}

TestFolder::~TestFolder() {
    std::error_code error;
    // Restore write access below so a test that made items read-only still cleans up.
    for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // Links are passed over because permissions() would follow them and change a folder
        // elsewhere. A folder gets its rights back before the iterator steps into it.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(path_, error);
}

void writeTextFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("could not write " + path.string());
}

void writeTree(const fs::path& root, const std::map<std::string, std::string>& files) {
    for (const auto& [relative, content] : files) {
        // A key ending in a slash makes a folder and its content is ignored: "a/" makes folder a,
        // while "b/c" makes folder b and a file c in it.
        if (!relative.empty() && relative.back() == '/') {
            fs::create_directories(root / relative);
        } else {
            writeTextFile(root / relative, content);
        }
    }
}

std::string readTextFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("could not read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> listTree(const fs::path& root) {
    std::vector<std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), root).string();
        // A link to a folder gets no slash, and the iterator does not enter it.
        if (it->is_directory() && !it->is_symlink()) relative += "/";
        items.push_back(relative);
    }
    std::sort(items.begin(), items.end());
    return items;
}

FolderOpenCounter::FolderOpenCounter(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_ || ::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN) < 0) {
        throw std::runtime_error("cannot watch " + folder.string());
    }
}

// Empties the queue: opens of other names are read and dropped too, so a later call counts what
// came after this one.
int FolderOpenCounter::take(const std::string& name) {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
        if (length <= 0) return count;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len is 0 when the folder itself was opened, which an empty name counts as well. The
            // name is padded with zeros, so it is read as a C string.
            const std::string file = event->len ? std::string(event->name) : std::string();
            if ((event->mask & IN_OPEN) && (name.empty() || file == name)) ++count;
            // Events vary in size: the 16-byte header with a len of 16 puts the next event 32
            // bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// Gives the mode of a link itself, not of its target, and 0 when lstat fails. A regular file's
// 0100644 becomes 0644.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::optional<Failure> caughtFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return Failure::of(error);
    }
    return std::nullopt;
}

// An action still running after 5 seconds counts as blocked on the fifo, and its own outcome is
// then dropped. The worker refers to locals of this function, so it has to be freed and joined
// before returning.
std::string errorUnlessBlockedOn(const fs::path& fifo, const std::function<void()>& action) {
    std::promise<std::string> result;
    std::future<std::string> outcome = result.get_future();
    std::thread worker([&] {
        try {
            action();
            result.set_value("(no error)");
        } catch (const std::exception& error) {
            result.set_value(error.what());
        }
    });
    if (outcome.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        worker.join();
        return outcome.get();
    }
    // Keep offering a writer until the reader has got past the pipe.
    while (outcome.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // A non-blocking open for writing succeeds when a reader is waiting in open, and wakes it;
        // the close then gives that reader end of file. Without a reader it fails with ENXIO and
        // the loop tries again.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    worker.join();
    return "(blocked)";
}

}  // namespace dorovuzeze::test
