/*
 * Appends a copy of each log call to a list under a mutex, so several threads may log while a test
 * reads a snapshot with entries().
 */
#pragma once

#include "LumorraPlatform/system/SystemLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace lumorra::testing {

// Keeps every entry.
class RecordingSystemLog final : public platform::SystemLog {
public:
    struct Entry {
        Level level;
        std::string category;
        std::string message;
        bool operator==(const Entry&) const = default;
    };

    void log(Level level, std::string_view category, std::string_view message) override {
        std::scoped_lock lock(mutex_);
        // The views are copied into strings because an entry outlives the call.
        entries_.push_back({level, std::string(category), std::string(message)});
    }
    std::vector<Entry> entries() const {
        std::scoped_lock lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace lumorra::testing
