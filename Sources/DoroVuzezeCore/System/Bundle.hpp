#pragma once
// The application's bundle: the program in <prefix>/bin, its resources in <prefix>/share/dorovuzeze
// and its helper programs (the disk-image helper, an optional rclone) in <prefix>/libexec/dorovuzeze.
// The build tree has the same layout (build/bin, build/share/dorovuzeze, build/libexec/dorovuzeze),
// so a program started from there works as an installed copy does.
#include <filesystem>

namespace dorovuzeze {

struct Bundle {
    std::filesystem::path resources;
    std::filesystem::path helpers;

    // The bundle of a program at `executable`, by its prefix: the parent of its folder.
    static Bundle beside(const std::filesystem::path& executable);
    // The running program's bundle. A program in a "bin" folder has the bundle beside it; any other
    // program of the build tree (a test program) has the build tree's.
    static Bundle current();
};

// The running program's path, as /proc/self/exe names it (also after an upgrade replaced it);
// empty when it cannot be read.
std::filesystem::path runningExecutable();

}  // namespace dorovuzeze
