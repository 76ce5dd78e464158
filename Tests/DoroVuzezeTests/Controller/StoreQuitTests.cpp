// Ending the child processes of a run that does not stop when cancelled.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>

#include "AppTestSupport.hpp"
#include "FakeRclone.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// The process belongs to the caller and is a direct child of the test program, as a run's own
// processes would be. The null device as input keeps the child from reading the test's terminal.
std::unique_ptr<QProcess> startChild(const QString& program, const QStringList& arguments) {
    auto child = std::make_unique<QProcess>();
    child->setStandardInputFile(QProcess::nullDevice());
    child->start(program, arguments);
    EXPECT_TRUE(child->waitForStarted(10'000));
    return child;
}

}  // namespace

TEST(StoreQuit, EndsOnlyTheChildrenRunningTheRcloneProgram) {
    AppTestEnvironment env;
    FakeRclone rclone;
    rclone.checkCall = false;
    // Makes the fake ignore SIGTERM, so it stands for a process that a plain cancellation does not
    // end.
    rclone.ignoreTerm = true;
    rclone.write();
    env.environment.rcloneCandidates = {FakeRclone::program()};
    auto store = env.makeStore();
    ASSERT_EQ(store->rclone(), FakeRclone::program());

    auto stuck = startChild(QString::fromStdString(FakeRclone::program().string()), {"backend", "copyid"});
    auto other = startChild("/bin/sleep", {"30"});
    ASSERT_TRUE(rclone.waitForCalls(1));
    // SIGTERM alone does not end it.
    ::kill(static_cast<pid_t>(stuck->processId()), SIGTERM);
    EXPECT_FALSE(stuck->waitForFinished(300));

    // Both processes are children of this one, yet the count is 1: the sleep runs another program
    // and is passed over.
    EXPECT_EQ(store->endRunProcesses(), 1);
    ASSERT_TRUE(stuck->waitForFinished(5'000));
    // QProcess reports CrashExit for a process ended by a signal, so the child did not finish by
    // itself.
    EXPECT_EQ(stuck->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(other->state(), QProcess::Running);
    EXPECT_EQ(store->endRunProcesses(), 0);

    other->kill();
    other->waitForFinished(5'000);
}

TEST(StoreQuit, WithoutRcloneThereIsNothingToEnd) {
    AppTestEnvironment env;
    auto store = env.makeStore();
    // No rclone path is known here, so no child can match and the sleep survives.
    ASSERT_FALSE(store->rclone());
    auto other = startChild("/bin/sleep", {"30"});

    EXPECT_EQ(store->endRunProcesses(), 0);
    EXPECT_EQ(other->state(), QProcess::Running);
    other->kill();
    other->waitForFinished(5'000);
}
