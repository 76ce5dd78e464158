/*
 * Finds the resource and helper folders from the location of the running program. The executable's
 * path comes from /proc, and its place, in a "bin" folder or elsewhere under the build root,
 * decides which prefix is used.
 */
#include "System/Bundle.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace dorovuzeze {

fs::path runningExecutable() {
    std::error_code error;
    std::string path = fs::read_symlink("/proc/self/exe", error).string();
    if (error) return {};
    // After an upgrade replaced the running program, the link names its path so.
    constexpr std::string_view replaced = " (deleted)";
    if (path.ends_with(replaced)) path.resize(path.size() - replaced.size());
    return path;
}

Bundle Bundle::beside(const fs::path& executable) {
    // Two steps up: "/usr/bin/app" gives "/usr".
    const fs::path prefix = executable.parent_path().parent_path();
    return Bundle{prefix / "share" / "dorovuzeze", prefix / "libexec" / "dorovuzeze"};
}

Bundle Bundle::current() {
    const fs::path executable = runningExecutable();
    if (executable.parent_path().filename() != "bin") {
        const fs::path buildRoot(DOROVUZEZE_BUILD_ROOT);
        // With the build root "/b", "/b/tests/t" gives "tests/t", while "/c/t" gives "../c/t"; a
        // leading ".." therefore means outside the tree.
        const auto relative = executable.lexically_relative(buildRoot);
        if (!executable.empty() && !relative.empty() && *relative.begin() != "..")
            return beside(buildRoot / "bin" / "dorovuzeze");
    }
    return beside(executable);
}

}  // namespace dorovuzeze
