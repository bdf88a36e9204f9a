#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace lumorra::mackit::loopback {

// A plain window with the input focus that records, in its own coordinates, what reaches it: the text
// of the keys typed into it and the left button's presses, drags and releases.
class InputWindow {
public:
    InputWindow(const std::string& display, int x, int y, int width, int height);
    ~InputWindow();
    InputWindow(const InputWindow&) = delete;
    InputWindow& operator=(const InputWindow&) = delete;

    bool open() const { return display_ != nullptr; }
    // What has arrived so far: "press x,y", "drag x,y", "release x,y".
    std::vector<std::string> pointer();
    std::string text();

private:
    void read();
    void appendKeysym(unsigned long keysym);

    Display* display_ = nullptr;
    Window window_ = 0;
    std::vector<std::string> pointer_;
    std::string text_;
};

}  // namespace lumorra::mackit::loopback
