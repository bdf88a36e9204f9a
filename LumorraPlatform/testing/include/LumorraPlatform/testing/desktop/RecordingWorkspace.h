#pragma once

#include "LumorraPlatform/desktop/Workspace.h"

#include <mutex>
#include <string>
#include <vector>

namespace lumorra::testing {

// Keeps every folder and item it is asked to reveal and every URL it is asked to open; its terminal is
// the one the test sets.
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
    void openURL(const std::string& url) override {
        std::scoped_lock lock(mutex_);
        opened_.push_back(url);
    }
    std::filesystem::path terminalApplication() const override {
        std::scoped_lock lock(mutex_);
        return terminal_;
    }
    void setTerminalApplication(std::filesystem::path terminal) {
        std::scoped_lock lock(mutex_);
        terminal_ = std::move(terminal);
    }
    std::vector<std::string> opened() const {
        std::scoped_lock lock(mutex_);
        return opened_;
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
    std::vector<std::string> opened_;
    std::filesystem::path terminal_ = "/usr/bin/x-terminal-emulator";
};

}  // namespace lumorra::testing
