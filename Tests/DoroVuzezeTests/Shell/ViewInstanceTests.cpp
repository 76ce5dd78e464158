// One instance per data directory over the session bus, and termination signals; the real
// executable runs as a child process where a launch is what is tested.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>

#include "Model/AppConfiguration.hpp"
#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupRepository.hpp"
#include "Shell/AppDelegate.hpp"
#include "Shell/DoroVuzezeApp.hpp"
#include "Shell/SingleInstance.hpp"
#include "Shell/TerminationSignals.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "System/Date.hpp"
#include "System/UUID.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// A connection of the test's own to the private bus, closed again at the end.
class BusConnection {
public:
    // connectToBus() hands back the existing connection when a name is already in use, so a random
    // name gives each object a connection of its own, even with several in one process.
    explicit BusConnection(const std::string& address)
        : name_("test-" + QString::fromStdString(UUID::random().string())),
          connection_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)) {}
    // This drops the name from Qt's table. The connection itself closes once the last
    // QDBusConnection referring to it is gone, and connection_ is such a reference until the
    // members are destroyed.
    ~BusConnection() { QDBusConnection::disconnectFromBus(name_); }
    QDBusConnection& get() { return connection_; }

private:
    // Must stay declared before connection_: members are initialised in declaration order, and
    // connection_ is opened under this name.
    QString name_;
    QDBusConnection connection_;
};

// An HTTPS proxy on loopback that takes connections and never answers: every request to Google
// hangs, as on a network that has stopped moving.
class SilentProxy {
public:
    // SOCK_NONBLOCK is what lets reached() return: with nobody waiting, accept4() gives -1 at once
    // instead of blocking the test.
    SilentProxy() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // sin_port is still 0 here, so the kernel picks a free port and parallel runs don't
        // collide. getsockname() then writes the chosen port back into the same structure.
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentProxy() {
        // Accepted sockets stay open until here. Closing one earlier would give the client an end
        // of stream, and its request would fail instead of hanging.
        for (int connection : connections_) ::close(connection);
        ::close(listener_);
    }
    QString url() const { return QString("http://127.0.0.1:%1").arg(port_); }
    // Takes the connections that arrived; true once any has.
    bool reached() {
        // Drains the whole queue on each call. Between calls the kernel completes connections by
        // itself and keeps them in the listen backlog, so a client can connect before this is
        // first called.
        for (int connection; (connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            connections_.push_back(connection);
        }
        // Stays true after the first connection, since entries are not removed; it can be polled
        // repeatedly.
        return !connections_.empty();
    }

private:
    int listener_;
    int port_ = 0;
    // Descriptors owned by this object, closed in the destructor.
    std::vector<int> connections_;
};

}  // namespace

TEST(ViewInstance, TheBusNameIsOnePerDataDirectoryHoweverItIsWritten) {
    TestFolder folder;
    fs::create_directories(folder / "Data");
    const QString name = SingleInstance::serviceName(folder / "Data");
    // The form of a well-known D-Bus name without hyphens: two or more parts joined by dots, none
    // starting with a digit. "a.b1" matches; "a" and "a.1b" do not.
    const std::regex valid(R"([A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)+)");

    EXPECT_TRUE(std::regex_match(name.toStdString(), valid)) << name.toStdString();
    // 255 characters is the longest name D-Bus accepts, so a long directory path must not lengthen
    // the name without limit.
    EXPECT_LE(name.size(), 255);
    // "Other" is never created, so resolving ".." must work without that directory existing.
    for (const fs::path& same : {folder / "Data/", folder / "./Data", folder / "Other/../Data"}) {
        EXPECT_EQ(SingleInstance::serviceName(same), name) << same;
    }
    // Text clean-up of the path alone cannot make these two equal; the link has to be followed on
    // disk.
    fs::create_directory_symlink(folder / "Data", folder / "Link");
    EXPECT_EQ(SingleInstance::serviceName(folder / "Link"), name);
    EXPECT_NE(SingleInstance::serviceName(folder / "Data2"), name);
    // Neither of these directories exists, yet each gets a name. This one also ends in "Data", so
    // the last component alone cannot decide the name.
    EXPECT_NE(SingleInstance::serviceName(folder / "Missing/Data"), name);
}

TEST(ViewInstance, WithoutASessionBusTheApplicationLockDecides) {
    TestFolder folder;
    // Nothing listens at this socket path, so the connection is a disconnected one. The role must
    // then differ from primary, as no bus has granted the name.
    QDBusConnection none = QDBusConnection::connectToBus(QString("unix:path=") + (folder / "no-bus").c_str(), "no-bus");
    SingleInstance instance(folder / "Data", none);
    EXPECT_EQ(instance.role(), SingleInstance::Role::unavailable);
    QDBusConnection::disconnectFromBus("no-bus");
}

TEST(ViewInstance, ASecondLaunchOnTheSameDataDirectoryShowsTheFirstWindowAndEnds) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    BusConnection connection(bus.address());
    ASSERT_TRUE(connection.get().isConnected());

    AppTestEnvironment env;
    ShellHarness shell(env);
    // The first instance lives in this test process and the second is a child process, so the two
    // meet only through the bus and the data directory.
    SingleInstance first(env.dataDirectory, connection.get());
    ASSERT_EQ(first.role(), SingleInstance::Role::primary);
    QObject::connect(&first, &SingleInstance::showRequested, &shell.app(), &DoroVuzezeApp::openMainWindow);
    shell.start();
    // Closed on purpose: the window being visible at the end can then only come from the second
    // launch.
    shell.window().close();
    const std::string configuration = env.configurationText();

    auto second = launchApplication(DOROVUZEZE_EXECUTABLE, env.dataDirectory, bus.address());
    ASSERT_TRUE(waitForExit(*second)) << second->readAll().toStdString();
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAll().toStdString();
    EXPECT_TRUE(shell.window().isVisible());
    // It ended before its own start-up: nothing of the first instance's files changed.
    EXPECT_EQ(env.configurationText(), configuration);
    EXPECT_EQ(shell.terminations(), 0);
}

TEST(ViewInstance, AnotherDataDirectoryRunsBesideItAndEndsWithStatusZeroOnSigterm) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    BusConnection connection(bus.address());
    AppTestEnvironment env;
    SingleInstance first(env.dataDirectory, connection.get());
    ASSERT_EQ(first.role(), SingleInstance::Role::primary);

    TestFolder other;
    auto process = launchApplication(DOROVUZEZE_EXECUTABLE, other / "Data", bus.address());
    const QString otherName = SingleInstance::serviceName(other / "Data");
    // The name can appear on the bus before start-up is done, so the configuration file is awaited
    // as well before the signal is sent.
    ASSERT_TRUE(waitUntil([&] { return connection.get().interface()->isServiceRegistered(otherName).value(); }))
        << process->readAll().toStdString();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(other / "Data" / "Configuration.json"); }));
    EXPECT_EQ(process->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
    EXPECT_FALSE(connection.get().interface()->isServiceRegistered(otherName).value());
}

TEST(ViewInstance, ATerminationSignalReachesTheQuitRulesOnTheGuiThread) {
    AppTestEnvironment env;
    ShellHarness shell(env);
    shell.start();
    {
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::received, &shell.app(),
                         [&] { shell.app().delegate().requestQuit(AppDelegate::Request::session); });
        // raise() returns after the handler has run, and the default action would end the test
        // itself, so the TerminationSignals object has to exist first.
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(waitUntil([&] { return shell.terminations() > 0; }));
        // Leaves time for a second termination to show up: two signals must still count as one.
        QTest::qWait(50);
        EXPECT_EQ(shell.terminations(), 1);
    }
    // The handlers are gone with the object.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(ViewInstance, SigtermDuringABackupCancelsItAndEndsWithStatusZero) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    if (!fs::exists("/usr/bin/rclone")) GTEST_SKIP() << "rclone is not installed, so no backup can start";
    AppTestEnvironment env;
    // A due unit of a connected account; the application's own client and token.
    AppConfiguration configuration;
    configuration.accounts = {ann()};
    const fs::path destination = env.folder / "Destination";
    fs::create_directories(destination);
    SyncUnit unit = makeUnit("Documents", ann().id, destination);
    unit.source = DriveLocation{"folder-documents", "Documents", std::nullopt};
    // A minute in the past, so the unit is due as soon as the program starts.
    unit.nextRun = Date::now().adding(-60);
    BackupRepository(destination, unit.id).initialize();
    configuration.units = {unit};
    configuration.usesImportedClient = true;
    env.writeConfiguration(configuration);
    writeTextFile(env.dataDirectory / "GoogleOAuth.json",
                  AppTestEnvironment::clientDocument("app.apps.googleusercontent.com", "project"));
    storeToken(ann());
    // Declared before the process so that it outlives it; the requests keep hanging until the
    // program has gone.
    SilentProxy proxy;
    QProcessEnvironment network;
    // Programs differ in which spelling they read, so both are set.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
        network.insert(name, proxy.url());
    for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) network.insert(name, "");

    auto process = launchApplication(DOROVUZEZE_EXECUTABLE, env.dataDirectory, bus.address(), network);
    auto running = [&] {
        const auto runs = env.storedConfiguration().runs;
        return !runs.empty() && runs.front().outcome == RunOutcome::running;
    };
    // Both conditions matter: the run is on record and a request is already stuck at the proxy, so
    // the signal lands in the middle of the work.
    ASSERT_TRUE(waitUntil([&] { return running() && proxy.reached(); }, std::chrono::seconds(20)))
        << process->readAll().toStdString() << env.configurationText();

    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
    const auto runs = env.storedConfiguration().runs;
    // Cancelling must update the record that said "running", not add another one.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.front().outcome, RunOutcome::cancelled);
    EXPECT_EQ(runs.front().detail, "Cancelled before completion. Previously completed snapshots remain available.");
}
