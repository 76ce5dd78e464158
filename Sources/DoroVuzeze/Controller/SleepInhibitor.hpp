#pragma once
#include <memory>
#include <string>

namespace dorovuzeze {

// Keeps the computer from idle sleep while a backup runs.
class SleepInhibitor {
public:
    // Ends the activity when destroyed.
    class Activity {
    public:
        virtual ~Activity() = default;
    };
    virtual ~SleepInhibitor() = default;
    // Best effort: never fails, never blocks the GUI thread.
    virtual std::unique_ptr<Activity> begin(const std::string& reason) = 0;
};

}  // namespace dorovuzeze
