/*
 * Runs real child processes through ProcessRunner::run and checks what the caller gets back:
 * merged output, exit status or signal, and the errors for cancellation and a failed launch. The
 * fixture points TMPDIR at a folder of its own, so a scratch folder that a call leaves behind
 * shows up in leftovers(). Small scripts go through shell(), while tests that must see the child's
 * side use FakeRclone and read its record of calls after the run. The environment belongs to the
 * whole process, so the changes made for a test are undone after it.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "FakeRclone.hpp"
#include "Processes/ProcessRunner.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Points the system temporary directory at a private folder, so scratch folders can be counted.
class ProcessRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string before setenv, because the pointer from getenv may not survive a
        // change of the variable. If TMPDIR was unset, oldTMPDIR_ stays empty and TearDown unsets
        // it again.
        const char* old = std::getenv("TMPDIR");
        if (old) oldTMPDIR_ = old;
        std::filesystem::create_directory(temporary());
        ::setenv("TMPDIR", temporary().c_str(), 1);
    }
    void TearDown() override {
        if (oldTMPDIR_)
            ::setenv("TMPDIR", oldTMPDIR_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::filesystem::path temporary() const { return folder_ / "tmp"; }
    // Scratch folders of the runner left in the temporary directory.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> result;
        for (const auto& item : std::filesystem::directory_iterator(temporary())) {
            const std::string name = item.path().filename().string();
            if (name.starts_with("dorovuzeze-process-")) result.push_back(name);
        }
        return result;
    }

    // The script is a single argument to sh -c, so redirections and $$ are handled by the shell
    // and not by the runner.
    static ProcessRunner::Result shell(const std::string& script, const CancellationToken& cancel = {}) {
        return ProcessRunner::run("/bin/sh", {"-c", script}, {}, cancel);
    }

    test::TestFolder folder_;
    std::optional<std::string> oldTMPDIR_;
};

TEST_F(ProcessRunnerTest, CombinesStandardOutputAndErrorInWritingOrder) {
    // The writes alternate between the two streams, so the expected text needs one shared, ordered
    // destination. Collected separately and joined, they would read "a c b d".
    const auto result = shell("printf 'a '; printf 'b ' >&2; printf 'c '; printf 'd' >&2");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.outputText(), "a b c d");
    EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(ProcessRunnerTest, ReturnsTheExitCodeOrTheSignalNumber) {
    // An exit code and a signal of the same number are told apart.
    const std::vector<std::tuple<std::string, int, int>> cases = {{"exit 0", 0, 0},
                                                                  {"echo failed; exit 7", 7, 0},
                                                                  {"exit 9", 9, 0},
                                                                  {"kill -TERM $$", SIGTERM, SIGTERM},
                                                                  {"kill -KILL $$", SIGKILL, SIGKILL}};
    // The status repeats the signal number, so only the second value separates the two: "exit 9"
    // gives 9 and 0, "kill -KILL $$" gives 9 and 9.
    for (const auto& [script, status, signal] : cases) {
        const auto result = shell(script);
        EXPECT_EQ(result.status, status) << script;
        EXPECT_EQ(result.signal, signal) << script;
    }
    EXPECT_EQ(shell("echo failed; exit 7").outputText(), "failed\n");
}

TEST_F(ProcessRunnerTest, DropsInheritedRcloneVariablesAndAddsTheGivenOnes) {
    ::setenv("RCLONE_CONFIG_INHERITED", "inherited", 1);
    ::setenv("rclone_lower_case", "kept", 1);
    ::setenv("DOROVUZEZE_SHARED", "inherited", 1);
    const auto result =
        ProcessRunner::run("/usr/bin/env", {}, {{"RCLONE_CONFIG_GIVEN", "given"}, {"DOROVUZEZE_SHARED", "given"}}, {});
    ::unsetenv("RCLONE_CONFIG_INHERITED");
    ::unsetenv("rclone_lower_case");
    ::unsetenv("DOROVUZEZE_SHARED");

    // Values are collected in a list for each name, so a variable handed over twice shows as two
    // elements. DOROVUZEZE_SHARED must have just the given value, not the inherited one beside it.
    std::map<std::string, std::vector<std::string>> seen;
    std::istringstream lines(result.outputText());
    for (std::string line; std::getline(lines, line);) {
        seen[line.substr(0, line.find('='))].push_back(line.substr(line.find('=') + 1));
    }
    EXPECT_FALSE(seen.contains("RCLONE_CONFIG_INHERITED"));
    EXPECT_THAT(seen["rclone_lower_case"], ElementsAre("kept"));
    EXPECT_THAT(seen["RCLONE_CONFIG_GIVEN"], ElementsAre("given"));
    EXPECT_THAT(seen["DOROVUZEZE_SHARED"], ElementsAre("given"));
    // The value of PATH depends on the machine, so only its single presence is checked: other
    // inherited variables are kept.
    EXPECT_THAT(seen["PATH"].size(), 1u);
}

TEST_F(ProcessRunnerTest, ChildGetsOnlyStandardDescriptorsAndAnEmptyInput) {
    // An inheritable descriptor and a held repository lock must both stay in this process.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    const RepositoryLock lock(folder_ / "lock", backupInUseMessage);
    test::FakeRclone rclone;
    rclone.checkCall = false;
    rclone.write();

    const auto result = ProcessRunner::run(test::FakeRclone::program(), {"version"}, {}, {});
    ::close(inheritable);
    EXPECT_EQ(result.status, 0) << result.outputText();
    const auto calls = rclone.calls();
    ASSERT_EQ(calls.size(), 1u);
    // A descriptor opened without O_CLOEXEC survives exec by default, so a fourth number here
    // would mean that the child received it or the lock's descriptor.
    EXPECT_THAT(calls[0].descriptors, ElementsAre(0, 1, 2));
    EXPECT_TRUE(calls[0].stdinAtEnd);
}

TEST_F(ProcessRunnerTest, AlreadyCancelledCallStartsNothing) {
    CancellationSource source;
    source.cancel();
    const auto marker = folder_ / "started";
    // The script's only effect is the marker file, so its absence shows that the shell never ran.
    EXPECT_THROW(shell("touch '" + marker.string() + "'", source.token()), CancellationError);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(ProcessRunnerTest, CancellationTerminatesTheChildAndWaitsForItsExit) {
    test::FakeRclone rclone;
    rclone.checkCall = false;
    rclone.waitForTerm = true;  // traps SIGTERM and lingers before exiting
    rclone.write();
    CancellationSource source;
    auto call = std::async(std::launch::async,
                           [&] { return ProcessRunner::run(test::FakeRclone::program(), {}, {}, source.token()); });
    // The child must be running before the cancel. Otherwise the call could end as one cancelled
    // before its start, and no termination would be tested.
    ASSERT_TRUE(rclone.waitForCalls(1));
    source.cancel();
    EXPECT_THROW(call.get(), CancellationError);

    // The child had exited and was reaped before the call returned.
    const pid_t pid = rclone.calls().at(0).pid;
    EXPECT_THAT(rclone.terminated(), ElementsAre(pid));
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that was
    // not yet waited for would still be found, so ESRCH proves that it was reaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(ProcessRunnerTest, MissingProgramIsALaunchError) {
    const auto missing = folder_ / "no-such-program";
    try {
        ProcessRunner::run(missing, {}, {}, {});
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_EQ(std::string(error.what()),
                  "The program " + quoted(missing.string()) + " could not be started: No such file or directory.");
    }
    EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(ProcessRunnerTest, ConcurrentCallsUsePrivateScratchFolders) {
    // Each child names the file behind its standard output and the modes of it and its folder.
    const std::string script =
        "f=$(readlink /proc/$$/fd/1); stat -c %a \"$(dirname \"$f\")\" \"$f\"; echo \"$f\"; sleep 0.2";
    // Inside $(...) the shell's own output is a pipe, but $$ still names the outer shell, so
    // readlink finds the runner's output file. The sleep gives the two calls time to overlap.
    auto first = std::async(std::launch::async, [&] { return shell(script).outputText(); });
    auto second = std::async(std::launch::async, [&] { return shell(script).outputText(); });
    const std::string a = first.get(), b = second.get();
    // The first two lines are the modes: 700 for the folder, 600 for the file. In the folder's
    // name, the 4 and the [89AB] are the version and variant digits of a random UUID.
    const std::regex form(
        "700\n600\n" + temporary().string() +
        "/dorovuzeze-process-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}/output\n");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
    EXPECT_THAT(leftovers(), IsEmpty());
}

}  // namespace
