#include "LumorraPlatform/input/XInputHardwareInputTap.h"

#include "linux/input/XInputDeviceGrabs.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

using lumorra::testing::eventually;
using lumorra::testing::XvfbServer;
using Grabs = x11::XInputDeviceGrabs;

// --- The grab bookkeeping, over scripted devices ---

class ScriptedDevices final : public Grabs::Devices {
public:
    std::vector<Grabs::Device> list;
    std::map<int, int> refusals;  // how many more grabs of a device are refused
    std::set<int> held;           // what the server would hold for us now
    int asked = 0;

    std::vector<Grabs::Device> slaves() override { return list; }
    bool grab(int id) override {
        ++asked;
        if (refusals[id] > 0) {
            --refusals[id];
            return false;
        }
        held.insert(id);
        return true;
    }
    void ungrab(int id) override { held.erase(id); }
};

constexpr int kAlways = 1'000;

Grabs::Device device(int id, const char* name, bool xtest, bool enabled = true) { return {id, name, xtest, enabled}; }

// What the server says of a device decides, never its name.
TEST(XInputDeviceGrabsTest, RecognisesXTestDevicesByTheServersMarkAlone) {
    const struct {
        Grabs::Device device;
        bool grabbed;
    } cases[] = {
        {device(4, "Virtual core XTEST pointer", true), false},
        {device(5, "Virtual core XTEST keyboard", true), false},
        {device(12, "probe XTEST keyboard", true), false},
        {device(6, "Virtual XTEST keyboard", false), true},  // a device named to pass for one
        {device(7, "XTEST", false), true},
        {device(8, "AT Translated Set 2 keyboard", false), true},
        {device(9, "Logitech USB Receiver", false), true},
        {device(10, "", false), true},
        {device(11, "Disabled mouse", false, false), false},
    };
    ScriptedDevices devices;
    for (const auto& c : cases) devices.list.push_back(c.device);
    Grabs grabs(devices);
    ASSERT_TRUE(grabs.grabAll());
    for (const auto& c : cases) EXPECT_EQ(devices.held.contains(c.device.id), c.grabbed) << c.device.name;
}

TEST(XInputDeviceGrabsTest, ARefusedGrabIsAskedTwiceThenUndoesTheGrabsTakenBeforeIt) {
    ScriptedDevices devices;
    devices.list = {device(6, "a", false), device(7, "b", false)};
    devices.refusals = {{6, 1}};  // refused once, taken when asked again
    Grabs once(devices);
    ASSERT_TRUE(once.grabAll());
    EXPECT_EQ(devices.held, (std::set<int>{6, 7}));
    once.releaseAll();

    devices.refusals = {{7, 2}};
    devices.asked = 0;
    Grabs grabs(devices);
    EXPECT_FALSE(grabs.grabAll());
    EXPECT_EQ(devices.asked, 3);
    EXPECT_TRUE(devices.held.empty());
    EXPECT_TRUE(grabs.grabbed().empty());
}

TEST(XInputDeviceGrabsTest, OnlyEnabledHardwareSlavesAreGrabbedAndLaterOnesJoin) {
    ScriptedDevices devices;
    devices.list = {device(4, "x", true), device(6, "a", false), device(8, "b", false, false)};
    Grabs grabs(devices);
    ASSERT_TRUE(grabs.grabAll());
    EXPECT_EQ(devices.held, (std::set<int>{6}));

    // 8 enabled, 9 plugged in and refused twice, 10 refused once, 6 unplugged.
    devices.list = {device(4, "x", true), device(8, "b", false), device(9, "c", false), device(10, "d", false)};
    devices.refusals = {{9, kAlways}, {10, 1}};
    devices.held.erase(6);
    EXPECT_EQ(grabs.refresh(), (std::vector<Grabs::Device>{device(9, "c", false)}));
    EXPECT_EQ(grabs.grabbed(), (std::set<int>{8, 10}));
    EXPECT_EQ(grabs.free(), (std::set<int>{9}));

    // Reported once while it stays; asked again on each change, and taken once it is let go.
    EXPECT_TRUE(grabs.refresh().empty());
    devices.refusals[9] = 0;
    EXPECT_TRUE(grabs.refresh().empty());
    EXPECT_EQ(grabs.grabbed(), (std::set<int>{8, 9, 10}));
    EXPECT_TRUE(grabs.free().empty());

    grabs.releaseAll();
    EXPECT_TRUE(devices.held.empty());
}

// --- The tap on a real X server ---

// Stands the XTEST slaves in for hardware, so the tests' own XTest input plays the hardware.
bool isXTest(const XInputDeviceDescription& device) { return device.xtest; }

// A window over the whole screen that collects the clicks and keys that reach it.
class Target {
public:
    explicit Target(const std::string& display) : d_(XOpenDisplay(display.c_str()), XCloseDisplay) {
        Display* d = d_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
        XSelectInput(d, window_, KeyPressMask | ButtonPressMask | StructureNotifyMask);
        XMapWindow(d, window_);
        XEvent event;
        do XWindowEvent(d, window_, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    // The presses that arrived up to now.
    int presses() {
        Display* d = d_.get();
        XSync(d, False);
        XEvent event;
        while (XCheckWindowEvent(d, window_, KeyPressMask | ButtonPressMask, &event)) ++presses_;
        return presses_;
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> d_;
    Window window_ = 0;
    int presses_ = 0;
};

// Another program posting input with XTest, and holding grabs of its own.
class Poster {
public:
    explicit Poster(const std::string& display) : d_(XOpenDisplay(display.c_str()), XCloseDisplay) {}
    Display* get() const { return d_.get(); }

    void click(unsigned button) {
        XTestFakeMotionEvent(get(), -1, 50, 50, CurrentTime);
        XTestFakeButtonEvent(get(), button, True, CurrentTime);
        XTestFakeButtonEvent(get(), button, False, CurrentTime);
        XSync(get(), False);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(get(), XKeysymToKeycode(get(), sym), down ? True : False, CurrentTime);
        XSync(get(), False);
    }
    int deviceNamed(const std::string& name) {
        int count = 0, id = 0;
        XIDeviceInfo* devices = XIQueryDevice(get(), XIAllDevices, &count);
        for (int i = 0; i < count; ++i)
            if (name == devices[i].name) id = devices[i].deviceid;
        XIFreeDeviceInfo(devices);
        return id;
    }
    int grab(int device) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_ButtonPress);
        XIEventMask mask{device, sizeof bits, bits};
        const int status = XIGrabDevice(get(), device, DefaultRootWindow(get()), CurrentTime, 0, XIGrabModeAsync,
                                        XIGrabModeAsync, False, &mask);
        XSync(get(), False);
        return status;
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> d_;
};

class XInputHardwareInputTapTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        target = std::make_unique<Target>(server.display);
        poster = std::make_unique<Poster>(server.display);
    }

    HardwareInputTap::Decide recorder() {
        return [this](const HardwareInputEvent& event) {
            const std::scoped_lock hold(lock);
            seen.push_back(event);
            return HardwareInputVerdict::swallow;
        };
    }
    std::vector<HardwareInputEvent> recorded() {
        const std::scoped_lock hold(lock);
        return seen;
    }
    bool sawType(std::uint32_t type) {
        for (const auto& event : recorded())
            if (event.type == type) return true;
        return false;
    }

    static constexpr std::uint64_t everything = ~0ull;

    XvfbServer server{{"-noreset"}, "320x240x24"};
    std::unique_ptr<Target> target;
    std::unique_ptr<Poster> poster;
    std::mutex lock;
    std::vector<HardwareInputEvent> seen;
};

TEST_F(XInputHardwareInputTapTest, InputOtherProgramsPostStillReachesWindows) {
    XInputHardwareInputTap tap(server.display);
    ASSERT_TRUE(tap.start("ai.lumorra.local-privacy.input", everything, recorder()));
    poster->click(1);
    poster->key(XK_k, true);
    poster->key(XK_k, false);
    EXPECT_TRUE(eventually([&] { return target->presses() >= 2; }));
    tap.stop();
    EXPECT_TRUE(recorded().empty());
}

// With the XTEST slaves standing for hardware, what they carry reaches only the tap, as it arrives.
TEST_F(XInputHardwareInputTapTest, GrabbedDevicesReachOnlyTheTapUntilItStops) {
    XInputHardwareInputTap tap(server.display, isXTest);
    ASSERT_TRUE(tap.start("ai.lumorra.local-privacy.input", everything, recorder()));

    // The thread carries the name, cut to what Linux keeps.
    bool named = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        named = named || comm == "ai.lumorra.loca";
    }
    EXPECT_TRUE(named);

    poster->key(XK_Control_L, true);
    poster->key(XK_Shift_L, true);
    poster->key(XK_k, true);
    poster->key(XK_k, false);
    poster->key(XK_Shift_L, false);
    poster->key(XK_Control_L, false);
    poster->click(1);
    poster->click(3);
    poster->click(5);
    poster->click(2);
    ASSERT_TRUE(eventually([&] { return sawType(26); }));

    std::vector<HardwareInputEvent> keys, buttons;
    bool moved = false;
    for (const auto& event : recorded()) {
        EXPECT_EQ(event.sourcePID, 0);
        if (event.type == 5) moved = true;
        else if (event.type >= 10 && event.type <= 12) keys.push_back(event);
        else buttons.push_back({event.type});
    }
    EXPECT_TRUE(moved);
    const std::vector<HardwareInputEvent> expectedKeys{
        {12, 0, 59, 0, false}, {12, 0, 56, 2, false}, {10, 0, 40, 3, false},
        {11, 0, 40, 3, false}, {12, 0, 56, 3, false}, {12, 0, 59, 2, false}};
    EXPECT_EQ(keys, expectedKeys);
    const std::vector<HardwareInputEvent> expectedButtons{{1}, {2}, {3}, {4}, {22}, {25}, {26}};
    EXPECT_EQ(buttons, expectedButtons);
    EXPECT_EQ(target->presses(), 0);

    tap.stop();
    const auto count = recorded().size();
    poster->click(1);
    EXPECT_TRUE(eventually([&] { return target->presses() >= 1; }));
    EXPECT_EQ(recorded().size(), count);
}

TEST_F(XInputHardwareInputTapTest, DragsAreToldApartFromMoves) {
    XInputHardwareInputTap tap(server.display, isXTest);
    ASSERT_TRUE(tap.start("t", everything, recorder()));
    for (const unsigned button : {1u, 3u, 2u}) {
        XTestFakeButtonEvent(poster->get(), button, True, CurrentTime);
        XTestFakeMotionEvent(poster->get(), -1, 60 + static_cast<int>(button), 60, CurrentTime);
        XTestFakeButtonEvent(poster->get(), button, False, CurrentTime);
    }
    XSync(poster->get(), False);
    ASSERT_TRUE(eventually([&] { return sawType(26); }));
    std::vector<std::uint32_t> types;
    for (const auto& event : recorded()) types.push_back(event.type);
    EXPECT_EQ(types, (std::vector<std::uint32_t>{1, 6, 2, 3, 7, 4, 25, 27, 26}));
}

TEST_F(XInputHardwareInputTapTest, ARefusedGrabIsNoTapAndLeavesNothingGrabbed) {
    const int pointer = poster->deviceNamed("Virtual core XTEST pointer");
    const int keyboard = poster->deviceNamed("Virtual core XTEST keyboard");
    ASSERT_GT(pointer, 0);
    ASSERT_GT(keyboard, 0);
    ASSERT_LT(pointer, keyboard);  // so the pointer is grabbed first, then the keyboard refused
    ASSERT_EQ(poster->grab(keyboard), GrabSuccess);

    XInputHardwareInputTap tap(server.display, isXTest);
    EXPECT_FALSE(tap.start("t", everything, recorder()));
    EXPECT_EQ(poster->grab(pointer), GrabSuccess);
}

TEST_F(XInputHardwareInputTapTest, SlavesAddedLaterAreGrabbed) {
    XInputHardwareInputTap tap(server.display, isXTest);
    ASSERT_TRUE(tap.start("t", everything, recorder()));

    XIAddMasterInfo add{XIAddMaster, const_cast<char*>("probe"), True, True};
    XIChangeHierarchy(poster->get(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(poster->get(), False);
    const int probe = poster->deviceNamed("probe pointer");
    ASSERT_GT(probe, 0);
    XISetClientPointer(poster->get(), 0, probe);
    // The tap grabs the new slaves when it reads the change; until then a click goes to the window.
    EXPECT_TRUE(eventually([&] {
        poster->click(1);
        return sawType(1);
    }));
}

TEST(XInputHardwareInputTapWithoutServerTest, NoServerNoTap) {
    XInputHardwareInputTap tap(":97531");
    EXPECT_FALSE(tap.start("t", ~0ull, [](const HardwareInputEvent&) { return HardwareInputVerdict::pass; }));
    tap.stop();
    tap.stop();
}

}  // namespace
}  // namespace lumorra::platform
