// The live inhibitors against a private message bus on which this test plays logind and the
// desktop portal: the calls they make, that logind's descriptor is held for the activity and
// closed after, that the portal's request is closed at the end, and that logind's is taken where
// no portal answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTest>

#include "AppTestSupport.hpp"
#include "Controller/LinuxSleepInhibitors.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// org.freedesktop.login1.Manager's Inhibit: records each call and answers with the write end of
// a fresh pipe, so the test sees from the read end when every holder has closed it.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // One recorded call. The read end belongs to the fake, which closes it in its destructor; the
    // test polls it to learn whether the matching write end is still open somewhere.
    struct Call {
        QStringList arguments;
        int readEnd = -1;
    };
    std::vector<Call> calls;
    // When set, Inhibit records the call but holds its answer back until answerNow(). There is
    // room for one held answer, so a second delayed call would overwrite the first.
    bool answerLater = false;
    QDBusMessage pendingReply;
    QDBusUnixFileDescriptor pendingDescriptor;

    ~FakeLogind() override {
        for (const auto& call : calls) ::close(call.readEnd);
    }

public slots:
    // The four strings are the arguments on the bus. Qt D-Bus fills in a trailing QDBusMessage
    // parameter itself, so it is no part of the method's signature and gives the slot access to
    // the call it is answering.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode,
                                    const QDBusMessage& message) {
        int ends[2];
        // O_CLOEXEC keeps both ends out of programs this process may start; an inherited write end
        // would keep the pipe open after every holder here had let go. If the pipe cannot be made,
        // no call is recorded.
        if (::pipe2(ends, O_CLOEXEC) != 0) return {};
        calls.push_back(Call{{what, who, why, mode}, ends[0]});
        // The constructor duplicates the descriptor, so the original has to be closed as well.
        // Left open, it would suppress the hang-up on the read end and closedByEveryone() could
        // not become true.
        QDBusUnixFileDescriptor descriptor(ends[1]);  // a duplicate
        ::close(ends[1]);
        if (!answerLater) return descriptor;
        // A delayed reply makes Qt ignore the slot's return value, so the empty descriptor
        // returned below is not sent. Until answerNow() runs, pendingDescriptor keeps the write
        // end open on the fake's side.
        message.setDelayedReply(true);
        pendingReply = message.createReply();
        pendingDescriptor = descriptor;
        return {};
    }

public:
    // Sends the held answer and then drops the fake's own share of the descriptor. Both the
    // message and the member refer to it, so both are reset, and only after sending; otherwise the
    // fake itself would keep the pipe open.
    void answerNow() {
        pendingReply << QVariant::fromValue(pendingDescriptor);
        QDBusConnection("fake-logind").send(pendingReply);
        pendingReply = QDBusMessage();
        pendingDescriptor = QDBusUnixFileDescriptor();
    }
};

// org.freedesktop.portal.Inhibit: records each call and answers with a request object of its
// own, whose Close is recorded; or fails as a portal without an inhibitor does.
class FakePortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    int closed = 0;

public slots:
    void Close() { ++closed; }
};

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    struct Call {
        QString window;
        uint flags = 0;
        QVariantMap options;
        QString request;
    };
    std::vector<Call> calls;
    // The bus registration keeps a plain pointer to each request. Holding them through unique_ptr
    // keeps their addresses fixed when the vector grows.
    std::vector<std::unique_ptr<FakePortalRequest>> requests;
    bool fails = false;
    bool answerLater = false;
    QDBusMessage pendingReply;

    // Takes the request paths off the bus while the request objects still exist, since the members
    // are destroyed after this body has run.
    ~FakePortal() override {
        for (const auto& call : calls) QDBusConnection("fake-portal").unregisterObject(call.request);
    }
    // The index is that of the recorded call, as calls and requests grow together. An index
    // without a call throws std::out_of_range.
    int closes(std::size_t call) const { return requests.at(call)->closed; }

public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options,
                            const QDBusMessage& message) {
        // The number of earlier calls makes the path unique within one fake: the first call gets
        // 1_0, the second 1_1.
        const QString path = QString("/org/freedesktop/portal/desktop/request/1_%1/t").arg(calls.size());
        calls.push_back(Call{window, flags, options, path});
        requests.push_back(std::make_unique<FakePortalRequest>());
        // Exported before any answer leaves, so that a Close sent as soon as the path is known
        // finds its object.
        QDBusConnection("fake-portal").registerObject(path, requests.back().get(), QDBusConnection::ExportAllSlots);
        if (fails) {
            // An error cannot be expressed by the return value. The automatic reply is therefore
            // switched off and the error sent by hand; the call has been recorded by then all the
            // same.
            message.setDelayedReply(true);
            QDBusConnection("fake-portal")
                .send(message.createErrorReply(QDBusError::UnknownInterface, "No such interface"));
            return {};
        }
        if (!answerLater) return QDBusObjectPath(path);
        // Just the answer is held back; the request object is on the bus already. Its Close can
        // therefore be counted from the moment answerNow() hands over the path.
        message.setDelayedReply(true);
        pendingReply = message.createReply(QVariant::fromValue(QDBusObjectPath(path)));
        return {};
    }

public:
    void answerNow() {
        QDBusConnection("fake-portal").send(pendingReply);
        pendingReply = QDBusMessage();
    }
};

// True once nothing holds the write end of the call's pipe any more.
bool closedByEveryone(const FakeLogind::Call& call) {
    // The timeout of zero makes this a check without waiting. Nothing is written to the pipe, so
    // with a write end open poll returns 0; once the last one is closed it returns 1 with POLLHUP,
    // which is reported whether asked for or not.
    pollfd item{call.readEnd, POLLIN, 0};
    return ::poll(&item, 1, 0) == 1 && (item.revents & POLLHUP);
}

// Write ends of the call's pipe open in this process.
int writeEndsHeld(const FakeLogind::Call& call) {
    // Both ends of a pipe share one inode, so device and inode number together identify the pipe
    // among this process's descriptors.
    struct stat pipe {};
    ::fstat(call.readEnd, &pipe);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat info {};
        // A descriptor that has gone since the listing fails here and is skipped, as is one that
        // belongs to something else.
        if (::fstat(fd, &info) != 0 || info.st_ino != pipe.st_ino || info.st_dev != pipe.st_dev) continue;
        // The read end kept by the fake matches the inode too; the access mode tells it from the
        // write ends.
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) ++count;
    }
    return count;
}

// One private bus for the whole suite: the process makes its system bus connection only once,
// on first use, and nothing else in these tests uses it.
class StoreSleepInhibitor : public ::testing::Test {
protected:
    // On a failed start this returns before any connection is made, and SetUp then skips each
    // test. DBUS_SYSTEM_BUS_ADDRESS has to be set before the first use of systemBus(), because
    // that connection is made once per process.
    static void SetUpTestSuite() {
        folder_ = new TestFolder;
        daemon_ = new QProcess;
        daemon_->start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                       QString::fromStdString("--address=unix:path=" + (*folder_ / "bus").string())});
        // The daemon prints its address on standard output, so readable output means both that it
        // runs and where it can be reached.
        if (!daemon_->waitForStarted(5000) || !daemon_->waitForReadyRead(5000)) return;
        const QString address = QString::fromUtf8(daemon_->readLine()).trimmed();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8().constData(), 1);
        // One bus plays both: the portal's session bus and logind's system bus, each reached
        // through connections of their own.
        for (const char* name : {"fake-logind", "fake-portal", "inhibitor-session", "inhibitor-system"})
            QDBusConnection::connectToBus(address, name);
    }
    static void TearDownTestSuite() {
        for (const char* name : {"fake-logind", "fake-portal", "inhibitor-session", "inhibitor-system"})
            QDBusConnection::disconnectFromBus(name);
        // The named connections are closed before the daemon is killed, so they do not see their
        // bus vanish.
        daemon_->kill();
        daemon_->waitForFinished(5000);
        delete daemon_;
        delete folder_;
    }
    void SetUp() override {
        // Looks up the connection by name. If SetUpTestSuite gave up early there is none of that
        // name, and the object reports itself as not connected.
        QDBusConnection logind("fake-logind");
        if (!logind.isConnected()) GTEST_SKIP() << "dbus-daemon could not be started";
        if (!QDBusConnection::systemBus().isConnected()) GTEST_SKIP() << "the system bus connection was made elsewhere";
        // The object goes on the bus before the service name does, so whoever sees the name can
        // already call the object.
        ASSERT_TRUE(logind.registerObject("/org/freedesktop/login1", &logind_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    }
    void TearDown() override {
        QDBusConnection logind("fake-logind");
        logind.unregisterService("org.freedesktop.login1");
        logind.unregisterObject("/org/freedesktop/login1");
    }

    // Left to the individual tests, because a bus without the portal's name is one of the
    // situations tested. A failed assertion here leaves this helper, not the test that called it.
    void registerPortal() {
        QDBusConnection portal("fake-portal");
        ASSERT_TRUE(
            portal.registerObject("/org/freedesktop/portal/desktop", &portal_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portal.registerService("org.freedesktop.portal.Desktop"));
    }
    void unregisterPortal() {
        QDBusConnection portal("fake-portal");
        portal.unregisterService("org.freedesktop.portal.Desktop");
        portal.unregisterObject("/org/freedesktop/portal/desktop");
    }
    // Both connections lead to the same daemon, but passing two separate ones keeps the roles of
    // session and system bus apart.
    static PortalSleepInhibitor portalInhibitor() {
        return PortalSleepInhibitor(QDBusConnection("inhibitor-session"), QDBusConnection("inhibitor-system"));
    }

    // A round trip on the system bus connection: the fake's earlier answer is delivered first.
    static void flushSystemBus() {
        QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
        // The blocking call above does not run the event loop, so replies queued behind it get
        // their turn here.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    static inline TestFolder* folder_ = nullptr;
    static inline QProcess* daemon_ = nullptr;
    FakeLogind logind_;
    FakePortal portal_;
};

}  // namespace

TEST_F(StoreSleepInhibitor, HoldsAnIdleInhibitorForTheActivityAndClosesItAtTheEnd) {
    LogindSleepInhibitor inhibitor;

    auto activity = inhibitor.begin("Finishing a Google Drive backup");
    ASSERT_TRUE(waitUntil([&] { return logind_.calls.size() == 1; }));
    flushSystemBus();

    EXPECT_EQ(logind_.calls[0].arguments,
              (QStringList{"idle", "DoroVuzeze", "Finishing a Google Drive backup", "block"}));
    // The fake has closed its original and its returned duplicate is gone with the reply, so a
    // count of one leaves just the copy that came over the bus.
    EXPECT_EQ(writeEndsHeld(logind_.calls[0]), 1);  // the inhibitor's own
    EXPECT_FALSE(closedByEveryone(logind_.calls[0]));
    activity.reset();
    EXPECT_TRUE(waitUntil([&] { return closedByEveryone(logind_.calls[0]); }));
}

TEST_F(StoreSleepInhibitor, AnAnswerThatArrivesAfterTheActivityEndedIsClosedAtOnce) {
    LogindSleepInhibitor inhibitor;
    logind_.answerLater = true;

    auto activity = inhibitor.begin("Finishing a Google Drive backup");
    ASSERT_TRUE(waitUntil([&] { return logind_.calls.size() == 1; }));
    // The activity ends while the answer is outstanding, so there is no descriptor to close yet.
    // It arrives with answerNow(), and the hang-up awaited below needs the late copy closed too.
    activity.reset();
    logind_.answerNow();

    EXPECT_TRUE(waitUntil([&] { return closedByEveryone(logind_.calls[0]); }));
}

TEST_F(StoreSleepInhibitor, ThePortalsInhibitorIsTakenForSuspendAndIdleAndItsRequestClosedAtTheEnd) {
    registerPortal();
    PortalSleepInhibitor inhibitor = portalInhibitor();

    auto activity = inhibitor.begin("Finishing a Google Drive backup");
    ASSERT_TRUE(waitUntil([&] { return portal_.calls.size() == 1; }));
    EXPECT_EQ(portal_.calls[0].window, "");
    // The portal's flags are bits: 4 for suspend and 8 for idle, 12 together.
    EXPECT_EQ(portal_.calls[0].flags, 4u | 8u);
    EXPECT_EQ(portal_.calls[0].options, (QVariantMap{{"reason", "Finishing a Google Drive backup"}}));
    // That something does not happen cannot be waited for. This pause gives an early Close or a
    // call to logind time to show up before both are ruled out.
    QTest::qWait(100);
    EXPECT_EQ(portal_.closes(0), 0);
    // With a portal that answers, logind is left alone.
    EXPECT_TRUE(logind_.calls.empty());

    activity.reset();
    EXPECT_TRUE(waitUntil([&] { return portal_.closes(0) == 1; }));
    unregisterPortal();
}

TEST_F(StoreSleepInhibitor, APortalAnswerAfterTheActivityEndedIsClosedAtOnce) {
    registerPortal();
    portal_.answerLater = true;
    PortalSleepInhibitor inhibitor = portalInhibitor();

    auto activity = inhibitor.begin("Finishing a Google Drive backup");
    ASSERT_TRUE(waitUntil([&] { return portal_.calls.size() == 1; }));
    // The request's path comes with the answer, so at this point there is nothing the inhibitor
    // could close by name. The Close counted below must follow from the late answer.
    activity.reset();
    portal_.answerNow();

    EXPECT_TRUE(waitUntil([&] { return portal_.closes(0) == 1; }));
    EXPECT_TRUE(logind_.calls.empty());
    unregisterPortal();
}

TEST_F(StoreSleepInhibitor, WithoutAPortalOrWithOneThatHasNoInhibitorLogindsIsTaken) {
    // In the first round nobody owns the portal's name; in the second it is owned but Inhibit
    // fails with UnknownInterface. Both have to end in the same logind call.
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "a portal without an inhibitor" : "no portal");
        if (present) registerPortal();
        portal_.fails = present;
        logind_.calls.clear();
        PortalSleepInhibitor inhibitor = portalInhibitor();

        auto activity = inhibitor.begin("Finishing a Google Drive backup");
        ASSERT_TRUE(waitUntil([&] { return logind_.calls.size() == 1; }));
        // The round trip goes over inhibitor-system and not the process's system bus, because that
        // is the connection this inhibitor was given for logind.
        QDBusConnection("inhibitor-system")
            .call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId"));
        QCoreApplication::processEvents();
        EXPECT_EQ(logind_.calls[0].arguments,
                  (QStringList{"idle", "DoroVuzeze", "Finishing a Google Drive backup", "block"}));
        // Waited for, not checked at once, as the descriptor may still be on its way when the call
        // has been recorded.
        EXPECT_TRUE(waitUntil([&] { return writeEndsHeld(logind_.calls[0]) == 1; }));
        activity.reset();
        EXPECT_TRUE(waitUntil([&] { return closedByEveryone(logind_.calls[0]); }));
        if (present) unregisterPortal();
    }
}

#include "StoreSleepInhibitorTests.moc"
