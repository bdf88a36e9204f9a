#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace lumorra::mackit::loopback {

// A plain-Xlib window over the whole screen whose colour changes every 50 ms, so a damage-driven
// capture always has something new.
class ChangingWindow {
public:
    explicit ChangingWindow(const std::string& display);
    ~ChangingWindow();
    ChangingWindow(const ChangingWindow&) = delete;
    ChangingWindow& operator=(const ChangingWindow&) = delete;

private:
    void paint(const std::string& name);

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace lumorra::mackit::loopback
