/*
 * Connects the application to a Linux desktop: wake signals and sleep inhibitors over D-Bus, mount
 * changes from the kernel's table, start at login through an autostart file, and links and folders
 * through xdg-open. AppEnvironment::live() puts these services together, taking the chooser and
 * opener from installDesktop() if they were set before. Bus calls are asynchronous, so an
 * inhibitor exists only once its answer arrives, and state shared with the activity settles which
 * of the two ends first. The autostart file is itself the stored setting: it is read again for
 * each status query and removed only if it carries this application's marker.
 */
#include "Controller/LinuxDesktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QUrl>

#include "Platform/Bundle.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Files.hpp"
#include "Platform/MountTable.hpp"
#include "Platform/Unicode.hpp"
#include "Processes.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* logindService = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* logindManager = "org.freedesktop.login1.Manager";
// Marks an autostart entry as this application's own.
constexpr const char* autostartMarkerKey = "X-DoroVuzeze-Autostart";

// An unset or empty HOME gives the root, so the entry path then becomes
// /.config/autostart/dorovuzeze.desktop.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wake and volume events

LiveWorkspaceEvents::LiveWorkspaceEvents(QObject* parent) : WorkspaceEvents(parent) {
    // Without a system bus there are no wake events, but mount changes are still watched.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        bus.connect(logindService, logindPath, logindManager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    }
    // One descriptor serves both the notifier and every later reading, so it stays open until the
    // destructor. Close-on-exec keeps it out of programs such as xdg-open.
    mountInfo_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountInfo_ >= 0) {
        // The mounts present at the start are the baseline; without them the first change would
        // report each of them as newly mounted.
        known_ = mountPoints(mountInfo_);
        // The kernel flags the file as exceptional (POLLPRI) whenever the mount table changes.
        notifier_ = std::make_unique<QSocketNotifier>(mountInfo_, QSocketNotifier::Exception);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &LiveWorkspaceEvents::mountTableChanged);
    }
}

LiveWorkspaceEvents::~LiveWorkspaceEvents() {
    // The notifier watches the descriptor, so it must go first; otherwise it could watch a closed
    // number, or one reused for another file.
    notifier_.reset();
    if (mountInfo_ >= 0) ::close(mountInfo_);
}

// logind sends this signal twice: with true before the machine sleeps and with false after it
// wakes. Only the second is passed on.
void LiveWorkspaceEvents::prepareForSleep(bool starting) {
    if (!starting) emit didWake();
}

// Gives the distinct mount points, so several mounts stacked on one folder count once. A failed
// seek or read gives an empty set instead of an exception, which must not leave a slot called by
// Qt.
std::set<std::string> LiveWorkspaceEvents::mountPoints(int fd) {
    std::set<std::string> points;
    // The previous reading left the offset at the end of the file; without rewinding, the next one
    // would find nothing.
    if (::lseek(fd, 0, SEEK_SET) != 0) return points;
    std::string text;
    try {
        text = readAll(fd, "/proc/self/mountinfo");
    } catch (const std::exception&) {
        return points;
    }
    for (const auto& entry : parseMountTable(text)) points.insert(entry.mountPoint);
    return points;
}

void LiveWorkspaceEvents::mountTableChanged() {
    // Reading the whole file re-arms the notification.
    std::set<std::string> now = mountPoints(mountInfo_);
    // Going from {/, /a} to {/, /b} sets both flags, and two new mounts still give one signal. A
    // change that leaves the set of mount points equal gives none.
    bool added = false;
    bool removed = false;
    for (const auto& point : now) added = added || !known_.contains(point);
    for (const auto& point : known_) removed = removed || !now.contains(point);
    // The baseline moves on before the signals go out, so whatever a receiver sets off is compared
    // with the current table.
    known_ = std::move(now);
    if (added) emit didMount();
    if (removed) emit didUnmount();
}

// ---------------------------------------------------------------------------------------------
// Sleep inhibitors

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalInhibit = "org.freedesktop.portal.Inhibit";
constexpr const char* portalRequest = "org.freedesktop.portal.Request";

// Shared between the activity and the pending bus calls, so an answer that arrives after the
// activity ended is released at once. Calls and answers all happen on the GUI thread.
struct InhibitorState {
    explicit InhibitorState(QDBusConnection bus) : session(std::move(bus)) {}
    std::mutex mutex;
    bool ended = false;
    QDBusUnixFileDescriptor descriptor;  // logind's: held open while it inhibits
    QDBusConnection session;
    QString request;  // the portal's: closed to end the inhibition
};

// The answer is not awaited, so ending an activity never blocks the GUI thread on the bus.
void closePortalRequest(const QDBusConnection& session, const QString& request) {
    session.asyncCall(QDBusMessage::createMethodCall(portalService, request, portalRequest, "Close"));
}

// The inhibition lasts as long as this object: destroying it releases whichever inhibitor was
// obtained, or leaves a note for an answer still on its way.
class InhibitorActivity : public SleepInhibitor::Activity {
public:
    explicit InhibitorActivity(std::shared_ptr<InhibitorState> state) : state_(std::move(state)) {}
    ~InhibitorActivity() override {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        state_->descriptor = QDBusUnixFileDescriptor();  // closes logind's inhibitor
        // Empty while the portal has not answered and when logind's inhibitor is used; there is
        // then no request to close here.
        if (!state_->request.isEmpty()) closePortalRequest(state_->session, state_->request);
        state_->request.clear();
    }

private:
    std::shared_ptr<InhibitorState> state_;
};

// Returns at once and fills in the descriptor when logind answers. If the bus is absent or the
// call fails, the activity simply holds nothing back and the caller sees no error.
void takeLogindInhibitor(const QDBusConnection& system, const std::shared_ptr<InhibitorState>& state,
                         const std::string& reason) {
    if (!system.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath, logindManager, "Inhibit");
    // "idle" holds off only what the system does on inactivity; a suspend the user asks for still
    // goes ahead.
    call << QString("idle") << QString("DoroVuzeze") << QString::fromStdString(reason) << QString("block");
    auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call));
    // The handler owns a share of the state, so the state outlives an activity destroyed before
    // the answer.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [state](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        // Deleted later, not here, because the watcher is still emitting the signal being handled.
        finished->deleteLater();
        std::lock_guard lock(state->mutex);
        // If the activity has ended, the descriptor is not stored and closes with the reply, which
        // releases the inhibitor.
        if (!state->ended && reply.isValid()) state->descriptor = reply.value();
    });
}

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor(QDBusConnection system) : system_(std::move(system)) {}

std::unique_ptr<SleepInhibitor::Activity> LogindSleepInhibitor::begin(const std::string& reason) {
    // The session connection is a placeholder: request stays empty on this path, so no portal
    // close is ever sent through it.
    auto state = std::make_shared<InhibitorState>(QDBusConnection(QString()));
    takeLogindInhibitor(system_, state, reason);
    return std::make_unique<InhibitorActivity>(std::move(state));
}

PortalSleepInhibitor::PortalSleepInhibitor(QDBusConnection session, QDBusConnection system)
    : session_(std::move(session)), system_(std::move(system)) {}

// Tries the portal first and falls back to logind in two places: here when there is no session
// bus, and in the handler when the portal answers with an error.
std::unique_ptr<SleepInhibitor::Activity> PortalSleepInhibitor::begin(const std::string& reason) {
    auto state = std::make_shared<InhibitorState>(session_);
    if (!session_.isConnected()) {
        takeLogindInhibitor(system_, state, reason);
        return std::make_unique<InhibitorActivity>(std::move(state));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalInhibit, "Inhibit");
    // Qt derives the D-Bus types from the C++ types, so both the order and the types of these
    // arguments must match the portal's method.
    call << QString() << suspendAndIdle
         << QVariantMap{{QStringLiteral("reason"), QString::fromStdString(reason)}};
    auto* watcher = new QDBusPendingCallWatcher(session_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [state, system = system_, reason](QDBusPendingCallWatcher* finished) {
                         QDBusPendingReply<QDBusObjectPath> reply = *finished;
                         finished->deleteLater();
                         // Still held when the fallback below is called. That works because
                         // takeLogindInhibitor does not lock by itself; only its later handler
                         // does.
                         std::lock_guard lock(state->mutex);
                         if (state->ended) {
                             // The destructor ran before this path was known and could not close
                             // the request, so it is closed here.
                             if (reply.isValid()) closePortalRequest(state->session, reply.value().path());
                             return;
                         }
                         // No portal, or one without an inhibitor: logind's is the next best.
                         if (!reply.isValid()) return takeLogindInhibitor(system, state, reason);
                         // From now on the destructor closes the request; the portal keeps
                         // inhibiting until then.
                         state->request = reply.value().path();
                     });
    return std::make_unique<InhibitorActivity>(std::move(state));
}

// ---------------------------------------------------------------------------------------------
// Autostart entry

namespace {

// The keys of the entry's "[Desktop Entry]" group; blanks around "=" do not count.
std::map<std::string, std::string> desktopEntryKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inEntry = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts; start then passes the end of the text and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            // The name must match exactly. Any other header ends the group, so keys of an action
            // group further down are not mistaken for the entry's own.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inEntry || line.starts_with('#') || equals == std::string::npos) continue;
        const auto trimmed = [](std::string value) {
            const auto blank = [](char c) { return c == ' ' || c == '\t'; };
            while (!value.empty() && blank(value.back())) value.pop_back();
            std::size_t first = 0;
            while (first < value.size() && blank(value[first])) ++first;
            return value.substr(first);
        };
        // The first of repeated keys wins. "Hidden = true" is stored as "Hidden" with the value
        // "true".
        keys.try_emplace(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return keys;
}

std::optional<std::map<std::string, std::string>> readEntry(const fs::path& entry) {
    try {
        return desktopEntryKeys(readFile(entry));
    } catch (const std::exception&) {
        return std::nullopt;  // missing, unreadable or not a file: not registered
    }
}

// Decides whether status() counts an entry and whether unregister() may delete it. The value must
// be exactly "true".
bool isOurs(const std::map<std::string, std::string>& keys) {
    const auto marker = keys.find(autostartMarkerKey);
    return marker != keys.end() && marker->second == "true";
}

// A missing key never matches, so an entry without "Hidden" is not taken for hidden.
bool keyIs(const std::map<std::string, std::string>& keys, const char* key, const char* value) {
    const auto found = keys.find(key);
    return found != keys.end() && found->second == value;
}

// The Exec value for a program without arguments: quoted when it holds anything beyond plain
// path characters, "%" doubled, then the format's string escapes. GLib looks for the program of
// an entry by its unexpanded name, so with a doubled "%" it finds nothing and refuses the entry;
// such a program is started through env, whose argument is expanded.
std::string execValue(const std::string& program) {
    const bool plain = std::all_of(program.begin(), program.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
               c == '_' || c == '-' || c == '+';
    });
    std::string argument;
    if (!plain) argument += '"';
    for (const char c : program) {
        // Inside double quotes these four characters keep a special meaning unless a backslash
        // precedes them.
        if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
        // A single "%" would begin a field code. It is not a plain character, so such a path is
        // quoted too: /opt/50%/app ends as env "/opt/50%%/app".
        if (c == '%') argument += '%';
        argument += c;
    }
    if (!plain) argument += '"';
    if (program.find('%') != std::string::npos) argument = "env " + argument;
    // The second layer of escaping must follow the quoting, as readers undo it first. For /opt/a$b
    // the first pass gives "/opt/a\$b" and this one "/opt/a\\$b".
    std::string value;
    for (const char c : argument) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

}  // namespace

XdgAutostartLoginItems::XdgAutostartLoginItems(fs::path executable) : executable_(std::move(executable)) {}

// Worked out anew on each call. With XDG_CONFIG_HOME unset, empty or relative and HOME=/home/u,
// the result is /home/u/.config/autostart/dorovuzeze.desktop.
fs::path XdgAutostartLoginItems::entryPath() {
    fs::path config;
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
    else config = homeFolder() / ".config";
    return config / "autostart" / "dorovuzeze.desktop";
}

// The marker line must stay: without it status() would report the new entry as not registered and
// unregister() would leave it in place.
std::string XdgAutostartLoginItems::entryText(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=DoroVuzeze\n"
           "Comment=Backs up Google Drive folders on a schedule\n"
           "Exec=" + execValue(executable.string()) + "\n"
           "Icon=dorovuzeze\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n" +
           std::string(autostartMarkerKey) + "=true\n";
}

LoginItemService::Status XdgAutostartLoginItems::status() {
    const auto keys = readEntry(entryPath());
    if (!keys || !isOurs(*keys)) return Status::notRegistered;
    // Switched off by the user in the desktop's own start-up settings.
    if (keyIs(*keys, "Hidden", "true") || keyIs(*keys, "X-GNOME-Autostart-enabled", "false")) {
        return Status::notRegistered;
    }
    return Status::enabled;
}

std::optional<std::string> XdgAutostartLoginItems::unavailableReason() const {
    // A desktop entry is UTF-8 text: no entry can name such a path.
    if (isValidUTF8(executable_.string())) return std::nullopt;
    return "Start at login is not available: the desktop cannot start DoroVuzeze from " +
           quoted(executable_.string()) + ", as its path is not valid UTF-8 text. Move it to a folder with such a name.";
}

void XdgAutostartLoginItems::registerApp() {
    // Both checks come before anything is written, so a refusal leaves no folder or entry behind.
    if (!executable_.is_absolute()) throw BackupError("The location of DoroVuzeze could not be determined.");
    if (const auto reason = unavailableReason()) throw BackupError(*reason);
    const fs::path entry = entryPath();
    createFolders(entry.parent_path());
    // The new text has no "Hidden" key and sets the GNOME key to true, so registering also turns
    // on an entry the user had switched off.
    writeFileAtomically(entry, entryText(executable_), AtomicWriteOptions{0644, true});
}

void XdgAutostartLoginItems::unregister() {
    const fs::path entry = entryPath();
    const auto keys = readEntry(entry);
    // Nothing registered, or another program's entry of the same name, which is not ours to delete.
    if (!keys || !isOurs(*keys)) return;
    // An entry that vanished since it was read is already the wanted result, so ENOENT is no
    // error.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        throwFileError(errno, "The file " + quoted(entry.string()) + " could not be removed");
    }
}

// ---------------------------------------------------------------------------------------------
// Opener

bool XdgOpener::openURL(const std::string& url) {
    // True means only that xdg-open was started, not that it opened anything. The address is
    // passed as one argument, without a shell.
    return QProcess::startDetached("xdg-open", {QString::fromStdString(url)});
}

bool XdgOpener::openFolder(const fs::path& folder) {
    // A file URL begins with its scheme, so a folder name starting with "-" cannot be read as an
    // option.
    return QProcess::startDetached("xdg-open", {QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString()});
}

// ---------------------------------------------------------------------------------------------
// The live environment

namespace {

// Guards the two pointers below, which installDesktop() writes and live() reads.
std::mutex desktopMutex;
std::shared_ptr<FileChooser> installedChooser;
std::shared_ptr<Opener> installedOpener;

// A chooser for programs without a GUI: every request is cancelled.
class NoChooser : public FileChooser {
public:
    // Callers see the same answer as from a user who cancels; AppStore::restore, for one, then
    // returns before starting any work.
    std::optional<fs::path> chooseFile(const ChooserRequest&) override { return std::nullopt; }
    std::optional<fs::path> chooseFolder(const ChooserRequest&) override { return std::nullopt; }
};

}  // namespace

// Affects only environments made afterwards, as each keeps its own shared pointers. A null
// argument brings back the default for that service.
void AppEnvironment::installDesktop(std::shared_ptr<FileChooser> chooser, std::shared_ptr<Opener> opener) {
    std::lock_guard lock(desktopMutex);
    installedChooser = std::move(chooser);
    installedOpener = std::move(opener);
}

AppEnvironment AppEnvironment::live() {
    AppEnvironment environment;
    const fs::path executable = runningExecutable();
    const Bundle bundle = Bundle::current();
    environment.resources = bundle.resources;
    environment.helpers = bundle.helpers;
    // The bundle's own rclone comes first.
    environment.rcloneCandidates = RcloneDriveSource::candidates();
    // The bundle's disk-image helper.
    environment.mountSystem = std::make_shared<LiveMountSystem>();
    {
        // The block limits the lock to copying the pointers; the services below are built without
        // it.
        std::lock_guard lock(desktopMutex);
        environment.fileChooser = installedChooser ? installedChooser : std::make_shared<NoChooser>();
        environment.opener = installedOpener ? installedOpener : std::make_shared<XdgOpener>();
    }
    environment.loginItems = std::make_shared<XdgAutostartLoginItems>(executable);
    environment.sleepInhibitor = std::make_shared<PortalSleepInhibitor>();
    // Its socket notifier needs an event loop in the thread that creates it, so live() belongs on
    // the GUI thread.
    environment.workspace = std::make_shared<LiveWorkspaceEvents>();
    return environment;
}

}  // namespace dorovuzeze
