/*
 * Connects the application to a Linux desktop: wake and mount events, an idle inhibitor, the
 * autostart entry and opening through xdg-open. AppEnvironment::live() builds these services and
 * puts them into one environment, with paths derived from the running executable. The file chooser
 * and opener can be replaced through installDesktop(), which shares two mutex-guarded pointers
 * with live(); it has to run first, since an environment keeps what it was built with. Without a
 * system bus or a readable mount table the objects are still created, but the events or the
 * inhibitor that depend on them stay absent.
 */
#include "Platform/LinuxDesktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QUrl>

#include "Platform/Errors.hpp"
#include "Platform/Files.hpp"
#include "Platform/MountTable.hpp"
#include "Processes.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* logindService = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* logindManager = "org.freedesktop.login1.Manager";
// Marks an autostart entry as this application's own.
constexpr const char* autostartMarker = "X-DoroVuzeze-Autostart=true";

// An unset and an empty HOME are treated alike and give the root folder.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wake and volume events

LiveWorkspaceEvents::LiveWorkspaceEvents(QObject* parent) : WorkspaceEvents(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        // The slot is looked up by its text at run time, so renaming prepareForSleep or changing
        // its parameter breaks wake events without a compile error.
        bus.connect(logindService, logindPath, logindManager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    }
    // Stays open as long as this object, because the notifier watches this very descriptor and
    // each change is read through it. O_CLOEXEC keeps it out of started programs such as xdg-open.
    mountInfo_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountInfo_ >= 0) {
        // The starting set is taken first, so mounts that already exist are not announced as new.
        known_ = mountPoints(mountInfo_);
        // The kernel flags the file as exceptional (POLLPRI) whenever the mount table changes.
        notifier_ = std::make_unique<QSocketNotifier>(mountInfo_, QSocketNotifier::Exception);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &LiveWorkspaceEvents::mountTableChanged);
    }
}

LiveWorkspaceEvents::~LiveWorkspaceEvents() {
    // The notifier has to go before the descriptor is closed; otherwise it would still be watching
    // a closed number, which the system may give to another file.
    notifier_.reset();
    if (mountInfo_ >= 0) ::close(mountInfo_);
}

void LiveWorkspaceEvents::prepareForSleep(bool starting) {
    // logind sends this signal twice: with true before sleeping and with false after waking.
    if (!starting) emit didWake();
}

std::set<std::string> LiveWorkspaceEvents::mountPoints(int fd) {
    std::set<std::string> points;
    // The descriptor is reused, so its position is at the end after the last read and must go back
    // to the start.
    if (::lseek(fd, 0, SEEK_SET) != 0) return points;
    std::string text;
    try {
        text = readAll(fd, "/proc/self/mountinfo");
    } catch (const std::exception&) {
        return points;
    }
    // Several mounts on the same folder become one entry in the set, so stacking another on top of
    // it does not count as a change.
    for (const auto& entry : parseMountTable(text)) points.insert(entry.mountPoint);
    return points;
}

void LiveWorkspaceEvents::mountTableChanged() {
    // Reading the whole file re-arms the notification.
    std::set<std::string> now = mountPoints(mountInfo_);
    bool added = false;
    bool removed = false;
    // Both directions are compared. From {/, /a} to {/, /b} one mount and one unmount are found,
    // and both signals are sent. Several new points still give a single didMount.
    for (const auto& point : now) added = added || !known_.contains(point);
    for (const auto& point : known_) removed = removed || !now.contains(point);
    // Stored before the signals, so a slot that causes another check compares with the new table.
    // The comparisons above need the set and must come before this move.
    known_ = std::move(now);
    if (added) emit didMount();
    if (removed) emit didUnmount();
}

// ---------------------------------------------------------------------------------------------
// Idle inhibitor

namespace {

// Shared between the activity and the pending bus call, so a reply that arrives after the
// activity ended is closed at once.
struct InhibitorState {
    // Guards both fields below, which the activity's destructor and the reply handler change.
    std::mutex mutex;
    bool ended = false;
    QDBusUnixFileDescriptor descriptor;
};

class LogindActivity : public SleepInhibitor::Activity {
public:
    explicit LogindActivity(std::shared_ptr<InhibitorState> state) : state_(std::move(state)) {}
    // Ending works on either side of the reply: a descriptor already received is released here,
    // and the flag makes a later reply drop its own.
    ~LogindActivity() override {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        state_->descriptor = QDBusUnixFileDescriptor();  // closes the inhibitor
    }

private:
    std::shared_ptr<InhibitorState> state_;
};

}  // namespace

// Returns without waiting for logind. If the bus is absent or the request is refused, the caller
// still gets an activity, which then holds no descriptor.
std::unique_ptr<SleepInhibitor::Activity> LogindSleepInhibitor::begin(const std::string& reason) {
    auto state = std::make_shared<InhibitorState>();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath, logindManager, "Inhibit");
        // In the order logind expects: what to inhibit, who asks, why and how. Only idle handling
        // is blocked, so the user can still suspend the machine.
        call << QString("idle") << QString("DoroVuzeze") << QString::fromStdString(reason) << QString("block");
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        // The lambda holds its own reference to the state, which therefore outlives an activity
        // that ends first. The watcher has no parent and is deleted by this handler.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [state](QDBusPendingCallWatcher* finished) {
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
            finished->deleteLater();
            std::lock_guard lock(state->mutex);
            if (!state->ended && reply.isValid()) state->descriptor = reply.value();
        });
    }
    return std::make_unique<LogindActivity>(std::move(state));
}

// ---------------------------------------------------------------------------------------------
// Autostart entry

XdgAutostartLoginItems::XdgAutostartLoginItems(fs::path executable) : executable_(std::move(executable)) {}

fs::path XdgAutostartLoginItems::entryPath() {
    fs::path config;
    // Only an absolute path counts; an empty or relative value falls back to .config in the home
    // folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
    else config = homeFolder() / ".config";
    return config / "autostart" / "dorovuzeze.desktop";
}

std::string XdgAutostartLoginItems::entryText(const fs::path& executable) {
    // The Exec key quotes its argument and escapes what the desktop-entry format reserves.
    std::string quoted = "\"";
    // First layer, for the quoted argument: /opt/a$b becomes "/opt/a\$b". A percent sign is
    // doubled because a single one starts a field code in Exec.
    for (const char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string exec;
    // Second layer, for the string value as a whole: each backslash is doubled again, so \$ is
    // written as \\$. One backslash in the path ends up as four. The order matters, since this
    // pass must also see the backslashes added by the first.
    for (const char c : quoted) {
        if (c == '\\') exec += '\\';
        exec += c;
    }
    // The marker line has to stay in the text: status() and unregister() recognise the entry by
    // it.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=DoroVuzeze\n"
           "Comment=Backs up Google Drive folders on a schedule\n"
           "Exec=" + exec + "\n"
           "Icon=dorovuzeze\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n" +
           std::string(autostartMarker) + "\n";
}

// Read from the file on each call, so changes made outside the application show up. An entry that
// cannot be read or lacks the marker counts as not registered.
LoginItemService::Status XdgAutostartLoginItems::status() {
    std::string text;
    try {
        text = readFile(entryPath());
    } catch (const std::exception&) {
        return Status::notRegistered;
    }
    if (text.find(autostartMarker) == std::string::npos) return Status::notRegistered;
    // The leading line break matches the key only at the start of a line. Desktop settings may
    // write Hidden=true instead of deleting the file, which means the same.
    if (text.find("\nHidden=true") != std::string::npos) return Status::notRegistered;
    return Status::enabled;
}

void XdgAutostartLoginItems::registerApp() {
    const fs::path entry = entryPath();
    // The autostart folder may not exist yet on a new account. The write then replaces the whole
    // entry, so a Hidden=true line in it is gone as well.
    createFolders(entry.parent_path());
    writeFileAtomically(entry, entryText(executable_), AtomicWriteOptions{0644, true});
}

void XdgAutostartLoginItems::unregister() {
    const fs::path entry = entryPath();
    std::string text;
    try {
        text = readFile(entry);
    } catch (const std::exception&) {
        return;  // nothing registered
    }
    // Another program's entry of the same name is not ours to delete.
    if (text.find(autostartMarker) == std::string::npos) return;
    // A file that vanished after it was read is already the wanted result; other failures are
    // thrown.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        throwFileError(errno, "The file " + quoted(entry.string()) + " could not be removed");
    }
}

// ---------------------------------------------------------------------------------------------
// Opener

bool XdgOpener::openURL(const std::string& url) {
    // The result tells whether xdg-open could be started, not whether a page was opened.
    return QProcess::startDetached("xdg-open", {QString::fromStdString(url)});
}

void XdgOpener::openFolder(const fs::path& folder) {
    QProcess::startDetached("xdg-open", {QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString()});
}

// ---------------------------------------------------------------------------------------------
// The live environment

namespace {

std::mutex desktopMutex;
std::shared_ptr<FileChooser> installedChooser;
std::shared_ptr<Opener> installedOpener;

// A chooser for programs without a GUI: every request is cancelled.
class NoChooser : public FileChooser {
public:
    std::optional<fs::path> chooseFile(const ChooserRequest&) override { return std::nullopt; }
    std::optional<fs::path> chooseFolder(const ChooserRequest&) override { return std::nullopt; }
};

fs::path currentExecutable() {
    // The error_code overload gives an empty path instead of throwing when the link cannot be
    // read.
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

}  // namespace

// Either pointer may be null; live() then uses its own fallback for that one.
void AppEnvironment::installDesktop(std::shared_ptr<FileChooser> chooser, std::shared_ptr<Opener> opener) {
    std::lock_guard lock(desktopMutex);
    installedChooser = std::move(chooser);
    installedOpener = std::move(opener);
}

fs::path AppEnvironment::resourcesBeside(const fs::path& executable) {
    // Two steps up from the program: /usr/bin/dorovuzeze gives /usr/share/dorovuzeze.
    return executable.parent_path().parent_path() / "share" / "dorovuzeze";
}

fs::path AppEnvironment::helpersBeside(const fs::path& executable) {
    return executable.parent_path().parent_path() / "libexec" / "dorovuzeze";
}

AppEnvironment AppEnvironment::live() {
    AppEnvironment environment;
    const fs::path executable = currentExecutable();
    environment.resources = resourcesBeside(executable);
    environment.helpers = helpersBeside(executable);
    // The copy among the application's helpers is listed ahead of the general candidates.
    environment.rcloneCandidates = {environment.helpers / "rclone"};
    for (const auto& candidate : RcloneDriveSource::candidates()) environment.rcloneCandidates.push_back(candidate);
    environment.mountSystem = std::make_shared<LiveMountSystem>();
    {
        // One lock covers both reads, so chooser and opener come from the same installDesktop()
        // call.
        std::lock_guard lock(desktopMutex);
        environment.fileChooser = installedChooser ? installedChooser : std::make_shared<NoChooser>();
        environment.opener = installedOpener ? installedOpener : std::make_shared<XdgOpener>();
    }
    environment.loginItems = std::make_shared<XdgAutostartLoginItems>(executable);
    environment.sleepInhibitor = std::make_shared<LogindSleepInhibitor>();
    // Its socket notifier belongs to the thread that calls live(), which needs a running Qt event
    // loop for mount events to arrive.
    environment.workspace = std::make_shared<LiveWorkspaceEvents>();
    return environment;
}

}  // namespace dorovuzeze
