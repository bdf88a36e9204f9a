#pragma once

#include "LumorraPlatform/desktop/Workspace.h"

#include <mutex>
#include <vector>

namespace lumorra::testing {

// Keeps every folder and item it is asked to reveal.
class RecordingWorkspace final : public platform::Workspace {
public:
    void revealDirectory(const std::filesystem::path& directory) override {
        std::scoped_lock lock(mutex_);
        revealed_.push_back(directory);
    }
    void revealItem(const std::filesystem::path& item) override {
        std::scoped_lock lock(mutex_);
        revealedItems_.push_back(item);
    }
    std::vector<std::filesystem::path> revealedItems() const {
        std::scoped_lock lock(mutex_);
        return revealedItems_;
    }
    std::vector<std::filesystem::path> revealed() const {
        std::scoped_lock lock(mutex_);
        return revealed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> revealed_;
    std::vector<std::filesystem::path> revealedItems_;
};

}  // namespace lumorra::testing
