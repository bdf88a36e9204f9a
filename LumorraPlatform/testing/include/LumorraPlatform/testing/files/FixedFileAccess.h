#pragma once

#include "LumorraPlatform/files/FileAccess.h"

#include <set>

namespace lumorra::testing {

// Reads everything except the paths the test refuses (compared as given).
class FixedFileAccess final : public platform::FileAccess {
public:
    explicit FixedFileAccess(std::set<std::filesystem::path> unreadable = {}) : unreadable_(std::move(unreadable)) {}
    bool isReadable(const std::filesystem::path& path) const override { return !unreadable_.contains(path); }

private:
    std::set<std::filesystem::path> unreadable_;
};

}  // namespace lumorra::testing
