#include "LumorraPlatform/app/SystemHostPermissions.h"

#include "linux/support/XlibDisplays.h"
#include "LumorraPlatform/app/HostPermissionEvidence.h"
#include "linux/app/X11ForeignWindows.h"
#include "linux/capture/X11Screen.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumorra::platform {

namespace {

using DisplayHandle = std::unique_ptr<Display, int (*)(Display*)>;

bool offersXtest(Display* display) {
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    return XQueryExtension(display, "XTEST", &opcode, &firstEvent, &firstError) != 0;
}

bool accessibilityOn(Display* display) {
    // X11 has no system-wide accessibility element to query.
    constexpr bool systemWideQuerySucceeded = false;
    return HostPermissionEvidence::accessibilityGranted(display && offersXtest(display), systemWideQuerySucceeded);
}

std::optional<std::string> displayName(const EnvironmentLookup& environment) {
    // Xlib would read DISPLAY itself; reading it here keeps the lookup the only source.
    std::optional<std::string> name = environment("DISPLAY");
    if (!name || name->empty()) return std::nullopt;
    return name;
}

DisplayHandle openDisplay(const EnvironmentLookup& environment) {
    const auto name = displayName(environment);
    if (!name) return DisplayHandle(nullptr, xlib::closeDisplay);
    return DisplayHandle(xlib::openDisplay(name->c_str()), xlib::closeDisplay);
}

void onLost(Display*, void* broken) { static_cast<std::atomic<bool>*>(broken)->store(true); }

}  // namespace

// The kept connection and answer. Input routing reads the answer on every event; only a refresh talks
// to the server, one at a time.
struct SystemHostPermissions::Trust {
    ~Trust() {
        // Xlib marks a connection whose server went away and skips the round trip when closing it, so a
        // dropped connection is closed (freed) like any other.
        if (display) xlib::closeDisplay(display);
    }

    bool refresh(const EnvironmentLookup& environment) {
        std::scoped_lock hold(lock);
        const auto name = displayName(environment);
        if (display && (broken || name != displayNamed)) {
            xlib::closeDisplay(display);
            display = nullptr;
        }
        if (!display && name) {
            broken = false;
            x11::XErrors::install();
            display = xlib::openDisplay(name->c_str());
            if (display) XSetIOErrorExitHandler(display, onLost, &broken);
            displayNamed = name;
        }
        bool trusted = display && accessibilityOn(display);
        // The round trip is what finds a server gone.
        if (broken) trusted = false;
        answer.store(trusted ? 1 : 0);
        return trusted;
    }

    std::mutex lock;
    Display* display = nullptr;
    std::optional<std::string> displayNamed;
    std::atomic<bool> broken{false};
    std::atomic<int> answer{-1};  // -1 until the first check
};

SystemHostPermissions::SystemHostPermissions() : SystemHostPermissions(processEnvironment()) {}

SystemHostPermissions::SystemHostPermissions(EnvironmentLookup environment)
    : environment_(std::move(environment)), trust_(std::make_unique<Trust>()) {}

SystemHostPermissions::~SystemHostPermissions() = default;
SystemHostPermissions::SystemHostPermissions(SystemHostPermissions&&) noexcept = default;
SystemHostPermissions& SystemHostPermissions::operator=(SystemHostPermissions&&) noexcept = default;

HostPermissionSnapshot SystemHostPermissions::current() const {
    const DisplayHandle display = openDisplay(environment_);
    const bool preflight = display != nullptr;
    const bool foreignTitle = display && readsForeignWindowTitle(display.get(), static_cast<std::int32_t>(::getpid()));
    return {.screenRecording = HostPermissionEvidence::screenRecordingGranted(preflight, foreignTitle),
            .accessibility = accessibilityOn(display.get())};
}

bool SystemHostPermissions::accessibilityTrusted() const { return refreshAccessibility(); }

bool SystemHostPermissions::accessibility() const {
    const int kept = trust_->answer.load();
    if (kept >= 0) return kept == 1;
    return refreshAccessibility();
}

bool SystemHostPermissions::refreshAccessibility() const { return trust_->refresh(environment_); }

bool SystemHostPermissions::requestScreenRecording() const { return current().screenRecording; }

bool SystemHostPermissions::requestAccessibility() const { return accessibilityTrusted(); }

}  // namespace lumorra::platform
