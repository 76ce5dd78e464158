// The application as installed: `cmake --install` lays out the program, its helper, resources,
// desktop entry and icon under a prefix, and the installed copy finds its own bundle; the build
// tree has the same layout.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <QImageReader>
#include <QProcess>

#include "Mounting/MountSystem.hpp"
#include "Processes/RcloneDriveSource.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "System/Bundle.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

const std::vector<int> iconSides = {16, 22, 24, 32, 48, 64, 128, 256, 512};

bool isExecutable(const fs::path& path) { return fs::is_regular_file(path) && ::access(path.c_str(), X_OK) == 0; }

// The keys of a desktop entry's main group.
std::map<std::string, std::string> entryKeys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(readTextFile(file));
    bool inEntry = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('['))
            inEntry = line == "[Desktop Entry]";
        else if (const auto equals = line.find('='); inEntry && equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// Runs a program to its end; its exit code, or -1 when it could not run or did not end in time.
int run(const QString& program, const QStringList& arguments, std::string* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) return -1;
    if (output) *output = process.readAll().toStdString();
    return process.exitCode();
}

// The process running `program` whose environment holds `variable` ("NAME=value").
std::optional<pid_t> processOf(const fs::path& program, const std::string& variable) {
    for (const auto& item : fs::directory_iterator("/proc")) {
        const std::string name = item.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(item.path() / "exe", error) != program || error) continue;
        std::ifstream in(item.path() / "environ", std::ios::binary);
        for (std::string entry; std::getline(in, entry, '\0');)
            if (entry == variable) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

}  // namespace

TEST(ViewInstall, TheBuildTreeHasTheInstalledLayoutAndItsProgramsUseIt) {
    const fs::path build(TEST_BUILD_DIR);
    const Bundle program = Bundle::beside(DOROVUZEZE_EXECUTABLE);
    EXPECT_EQ(program.resources, build / "share" / "dorovuzeze");
    EXPECT_EQ(program.helpers, build / "libexec" / "dorovuzeze");
    EXPECT_TRUE(fs::is_regular_file(program.resources / "SidebarMark.png"));
    EXPECT_TRUE(fs::equivalent(program.helpers / "dorovuzeze-diskimage", TEST_DISK_IMAGE_HELPER));
    // A test program lies elsewhere in the build tree and takes the same bundle, so the tests
    // run the helper the application runs.
    const Bundle tests = Bundle::current();
    EXPECT_EQ(tests.resources, program.resources);
    EXPECT_EQ(tests.helpers, program.helpers);
    EXPECT_TRUE(fs::equivalent(ToolPaths::standard().diskImage, TEST_DISK_IMAGE_HELPER));
    const auto rclone = RcloneDriveSource::candidates();
    ASSERT_FALSE(rclone.empty());
    EXPECT_EQ(rclone.front(), program.helpers / "rclone");
}

TEST(ViewInstall, AnInstalledCopyHasItsLayoutAndFindsItsOwnResourcesAndHelper) {
    TestFolder folder;
    // A prefix as a user may name it, with a blank and characters a desktop entry must quote.
    const fs::path prefix = folder / "Apps $ 100%";
    std::string output;
    ASSERT_EQ(
        run(CMAKE_COMMAND, {"--install", TEST_BUILD_DIR, "--prefix", QString::fromStdString(prefix.string())}, &output),
        0)
        << output;

    const fs::path program = prefix / "bin" / "dorovuzeze";
    const fs::path helpers = prefix / "libexec" / "dorovuzeze";
    const fs::path resources = prefix / "share" / "dorovuzeze";
    EXPECT_TRUE(isExecutable(program));
    EXPECT_TRUE(isExecutable(helpers / "dorovuzeze-diskimage"));
    EXPECT_TRUE(QImageReader(QString::fromStdString((resources / "SidebarMark.png").string())).canRead());
    EXPECT_TRUE(fs::is_regular_file(resources / "icons" / "LICENSE"));
    // The optional parts come exactly when the build has them.
    const fs::path build(TEST_BUILD_DIR);
    EXPECT_EQ(fs::exists(resources / "GoogleOAuth.json"), fs::exists(build / "share/dorovuzeze/GoogleOAuth.json"));
    EXPECT_EQ(isExecutable(helpers / "rclone"), isExecutable(build / "libexec/dorovuzeze/rclone"));
    // Nothing of the build's own machinery.
    EXPECT_FALSE(fs::exists(prefix / "bin" / "dorovuzeze-render-icons"));
    EXPECT_FALSE(fs::exists(prefix / "bin" / "dorovuzeze-diskimage"));

    // The desktop entry starts this copy and names its icon, which the icon theme has in every size.
    const fs::path entry = prefix / "share" / "applications" / "dorovuzeze.desktop";
    const auto keys = entryKeys(entry);
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Name"), "DoroVuzeze");
    // Through env: GLib looks the program up before it expands "%%".
    EXPECT_EQ(keys.at("Exec"), "env \"" + prefix.parent_path().string() + "/Apps \\\\$ 100%%/bin/dorovuzeze\"");
    EXPECT_EQ(keys.at("Icon"), "dorovuzeze");
    EXPECT_EQ(keys.at("Terminal"), "false");
    if (fs::exists("/usr/bin/desktop-file-validate")) {
        EXPECT_EQ(run("/usr/bin/desktop-file-validate", {QString::fromStdString(entry.string())}, &output), 0)
            << output;
        EXPECT_EQ(output, "");
    }
    const fs::path theme = prefix / "share" / "icons" / "hicolor";
    for (const int side : iconSides) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        const QImage icon(QString::fromStdString((theme / size / "apps" / "dorovuzeze.png").string()));
        EXPECT_EQ(icon.size(), QSize(side, side)) << size;
        // The mark's blue square, with its corners left clear.
        EXPECT_GT(qAlpha(icon.pixel(side / 2, side / 8)), 200) << size;
        EXPECT_LT(qAlpha(icon.pixel(0, 0)), 40) << size;
    }
    EXPECT_TRUE(fs::is_regular_file(theme / "scalable" / "apps" / "dorovuzeze.svg"));

    // Started from there, the copy opens its own mark and runs its own helper (start-up looks for
    // mounted snapshots with it), and quits on SIGTERM.
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    FolderOpenCounter resourceOpens(resources);
    FolderOpenCounter helperOpens(helpers);
    int markOpens = 0;
    int helperRuns = 0;
    auto process = launchApplication(program, folder / "Data", bus.address());
    EXPECT_TRUE(waitUntil([&] {
        markOpens += resourceOpens.take("SidebarMark.png");
        helperRuns += helperOpens.take("dorovuzeze-diskimage");
        return markOpens > 0 && helperRuns > 0 && fs::exists(folder / "Data" / "Configuration.json");
    })) << "mark opened "
        << markOpens << ", helper run " << helperRuns << "\n"
        << process->readAll().toStdString();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();

    // The desktop's own launcher (GLib, as GNOME starts entries) starts this copy from its entry,
    // on a data folder of the test's own.
    if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio is not installed (Debian's libglib2.0-bin)";
    const fs::path launchedData = folder / "Launched";
    QProcess gio;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TAVO_DATA_DIR", QString::fromStdString(launchedData.string()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    gio.setProcessEnvironment(environment);
    // What gio starts keeps its output open; nothing waits on it.
    gio.setStandardOutputFile(QProcess::nullDevice());
    gio.setStandardErrorFile(QProcess::nullDevice());
    gio.start("/usr/bin/gio", {"launch", QString::fromStdString(entry.string())});
    ASSERT_TRUE(gio.waitForFinished(10'000));
    EXPECT_EQ(gio.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(launchedData / "Configuration.json"); }));
    // The copy GLib started, known by its program and its data folder, is ended by its id.
    const std::optional<pid_t> started = processOf(fs::canonical(program), "TAVO_DATA_DIR=" + launchedData.string());
    ASSERT_TRUE(started);
    ::kill(*started, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return ::kill(*started, 0) != 0; }));
}
