// A whole remote session on one machine: the service's parts on loopback, the real host as a child on
// a display, a controller peer; prints what a user would time and keeps the last decoded picture.
#include "BrowserController.h"
#include "PngFile.h"
#include "SessionController.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/testing/remote/ChangingWindow.h"
#include "LumorraMacKit/testing/remote/InputWindow.h"
#include "LumorraMacKit/testing/remote/LoopbackControlPlane.h"
#include "LumorraMacKit/testing/remote/LoopbackController.h"
#include "LumorraMacKit/testing/remote/LoopbackFrontDoor.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// GLib drops its first quark table on purpose once a process has more than 2,048 quarks, which loading
// webrtcbin brings about; the leak checker of a sanitizer build sees only g_malloc of it. The plugin
// libraries' process-long state is left out as in the end-to-end tests.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:g_malloc\nleak:libsrt-gnutls.so\nleak:libcrypto.so\nleak:libx265.so\n";
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lumorra::mackit::loopback::LoopbackControlPlane;
using lumorra::mackit::loopback::LoopbackController;
namespace protocol = lumorra::protocol;

constexpr auto kBound = 30s;  // only a broken host gets near it
constexpr int kNoBrowser = 69;  // sysexits' "service unavailable": --browser without a Chromium to run

struct Options {
    int seconds = 10;
    bool reconnect = false;
    std::optional<std::filesystem::path> browser;  // the Chromium that plays the controller
    std::string png = "lumorra-remote-session.png";
};

void usage(std::ostream& out) {
    out << "usage: lumorra-remote-session [--seconds N] [--reconnect] [--browser] [--png FILE]\n"
           "  Runs LumorraNative --remote-host against a loopback control plane and relay, with a\n"
           "  controller on the same machine, on $DISPLAY or an Xvfb of its own when DISPLAY is unset.\n"
           "  --seconds N   how long the controller watches (default 10)\n"
           "  --reconnect   a second controller joins after the first leaves\n"
           "  --browser     headless Chromium is the controller (LUMORRA_CHROMIUM, else /usr/bin/chromium)\n"
           "  --png FILE    where the last decoded frame goes (default lumorra-remote-session.png)\n"
           "  Exits 0 when pictures came, the input was seen and the host exited cleanly; 1 otherwise;\n"
           "  64 for bad arguments; 69 when --browser finds no Chromium.\n";
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--reconnect") {
            options.reconnect = true;
        } else if (argument == "--browser") {
            options.browser = std::filesystem::path();
        } else if (argument == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1 || value > 3600) return std::nullopt;
            options.seconds = static_cast<int>(value);
        } else if (argument == "--png" && i + 1 < argc) {
            options.png = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

long millisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Polls `condition` until it holds or `bound` passes; the host, a separate process, signals nothing.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = kBound) {
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The host's relay handshake for session `id`: its generation.
std::optional<std::string> hostGeneration(const lumorra::testing::LoopbackWebSocketServer& relay, const std::string& id) {
    for (const auto& request : relay.handshakes()) {
        const std::string& target = request.target;
        if (target.find("role=host") == std::string::npos || target.find("sessionId=" + id) == std::string::npos) continue;
        const auto at = target.find("generation=");
        if (at == std::string::npos) continue;
        const auto start = at + std::string_view("generation=").size();
        return target.substr(start, target.find('&', start) - start);
    }
    return std::nullopt;
}

class PointerProbe {
public:
    explicit PointerProbe(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~PointerProbe() {
        if (display_) XCloseDisplay(display_);
    }
    PointerProbe(const PointerProbe&) = delete;
    PointerProbe& operator=(const PointerProbe&) = delete;
    bool at(int x, int y) {
        if (!display_) return false;
        Window root = 0, child = 0;
        int px = 0, py = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &px, &py, &wx, &wy, &mask);
        return px == x && py == y;
    }
    std::pair<int, int> size() const {
        if (!display_) return {0, 0};
        return {DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
    }

private:
    Display* display_;
};

// The tool's own controller: a controller-role peer over the native engine.
class NativeController final : public lumorra::tools::SessionController {
public:
    explicit NativeController(const std::filesystem::path& home) : controller_(home) {}
    void join(const std::string& relayURL, const std::string& sessionId, const std::string& generation) override {
        controller_.join(relayURL, sessionId, generation);
    }
    bool connected() override { return controller_.connected(); }
    std::size_t frames() override { return controller_.frames(); }
    std::optional<std::uint64_t> controlReadyEpoch() override { return controller_.controlReadyEpoch(); }
    std::string generation() const override { return controller_.generation(); }
    void sendInput(protocol::RemoteInputEvent event) override { controller_.sendInput(std::move(event)); }
    std::optional<std::pair<std::int64_t, std::int64_t>> writeLastFrame(const std::filesystem::path& png) override {
        const auto picture = controller_.lastFrame();
        if (!picture || !lumorra::tools::writeRgbPng(png, picture->width, picture->height, picture->rgb))
            return std::nullopt;
        return std::pair{picture->width, picture->height};
    }
    void leave(const std::string& reason) override { controller_.leave(reason); }

private:
    LoopbackController controller_;
};

// A new controller of the kind the options name; null, with the reason printed, when it cannot start.
std::unique_ptr<lumorra::tools::SessionController> makeController(const Options& options,
                                                                  const std::filesystem::path& home) {
    if (!options.browser) return std::make_unique<NativeController>(home);
    auto browser = std::make_unique<lumorra::tools::BrowserController>(*options.browser);
    if (browser->failure()) {
        std::cout << "the browser did not start: " << *browser->failure() << std::endl;
        return nullptr;
    }
    std::cout << "controller: " << browser->version() << " (headless)" << std::endl;
    return browser;
}

struct Session {
    bool framed = false;
    bool inputSeen = false;
};

// One controller from joining to leaving: what it saw, printed as it goes.
Session watch(LoopbackControlPlane& plane, const lumorra::testing::LoopbackWebSocketServer& relay,
              const std::filesystem::path& home, const std::string& display, const Options& options, bool measureInput,
              bool writePicture) {
    Session seen;
    const std::string id = plane.sessionId();
    std::optional<std::string> generation;
    const auto offered = Clock::now();
    if (!waitFor([&] { return (generation = hostGeneration(relay, id)).has_value(); })) {
        std::cout << "the host never signalled for session " << id << std::endl;
        return seen;
    }
    std::cout << "host signalling after " << millisecondsSince(offered) << " ms" << std::endl;

    const auto controllerPointer = makeController(options, home);
    if (!controllerPointer) return seen;
    lumorra::tools::SessionController& controller = *controllerPointer;
    const auto joined = Clock::now();
    controller.join(relay.url("/api/v1/remote/signal"), id, *generation);
    if (!waitFor([&] { return controller.connected(); })) {
        std::cout << "the controller never connected" << std::endl;
        return seen;
    }
    std::cout << "connected after " << millisecondsSince(joined) << " ms" << std::endl;
    if (!waitFor([&] { return controller.frames() > 0; })) {
        std::cout << "no frame arrived" << std::endl;
        return seen;
    }
    seen.framed = true;
    std::cout << "first frame after " << millisecondsSince(joined) << " ms" << std::endl;

    if (measureInput && waitFor([&] { return controller.controlReadyEpoch().has_value(); })) {
        const std::uint64_t epoch = *controller.controlReadyEpoch();
        PointerProbe probe(display);
        const auto [width, height] = probe.size();
        lumorra::mackit::loopback::InputWindow window(display, width / 4, height / 4, width / 2, height / 2);
        std::uint64_t sequence = 1;
        const auto stamped = [&](protocol::RemoteInputEvent event) {
            event.generation = controller.generation();
            event.inputEpoch = epoch;
            return event;
        };
        // Away from the centre, where an X server starts its pointer.
        const int x = width / 3, y = height / 3;
        const double w = width, h = height;
        const auto moved = Clock::now();
        controller.sendInput(stamped(protocol::RemoteInputEvent::pointerAbsolute(sequence++, x, y, x / w, y / h)));
        const bool pointerSeen = waitFor([&] { return probe.at(x, y); });
        const long pointerMs = millisecondsSince(moved);
        const auto typed = Clock::now();
        controller.sendInput(stamped(protocol::RemoteInputEvent::keyboardText(sequence++, "k")));
        const bool keySeen = window.open() && waitFor([&] { return window.text().find('k') != std::string::npos; });
        const long keyMs = millisecondsSince(typed);
        std::cout << "input round trip: pointer " << (pointerSeen ? std::to_string(pointerMs) + " ms" : "not seen")
                  << ", key " << (keySeen ? std::to_string(keyMs) + " ms" : "not seen") << std::endl;
        seen.inputSeen = pointerSeen && keySeen;
    } else if (measureInput) {
        std::cout << "the host never said control was ready" << std::endl;
    }

    for (int second = 0; second < options.seconds; ++second) {
        const std::size_t before = controller.frames();
        std::this_thread::sleep_for(1s);  // the report's pace
        std::cout << "frames a second: " << controller.frames() - before << std::endl;
    }

    if (writePicture) {
        if (const auto size = controller.writeLastFrame(options.png)) {
            std::cout << "last frame: " << size->first << "x" << size->second << " written to " << options.png
                      << std::endl;
        } else {
            std::cout << "last frame: not written" << std::endl;
            seen.framed = false;
        }
    }
    controller.leave("controller_left");
    return seen;
}

int run(Options options) {
    if (options.browser) {
        const auto chromium = lumorra::webrtc::testing::HeadlessChromium::executable();
        if (!chromium) {
            std::cerr << "lumorra-remote-session: --browser needs Chromium: none at LUMORRA_CHROMIUM or /usr/bin/chromium "
                         "(scripts/install-deps.sh installs Debian's chromium)\n";
            return kNoBrowser;
        }
        options.browser = *chromium;
    }
    std::optional<lumorra::testing::XvfbServer> xvfb;
    std::string display;
    if (const char* given = std::getenv("DISPLAY"); given && *given) {
        display = given;
        std::cout << "display " << display << std::endl;
    } else {
        xvfb.emplace(std::vector<std::string>{"-noreset"}, "640x480x24");
        display = xvfb->display;
        if (display.empty()) {
            std::cerr << "lumorra-remote-session: DISPLAY is unset and Xvfb did not start (scripts/install-deps.sh installs it)\n";
            return 1;
        }
        std::cout << "display " << display << " (Xvfb)" << std::endl;
    }

    lumorra::testing::TemporaryHome home;
    const auto runtime = home.path() / "run";
    const auto temporary = home.path() / "tmp";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(temporary);
    const lumorra::platform::PlatformPaths paths(home.path(), "/var/tmp/Lumorra", temporary, runtime);
    LoopbackControlPlane::enrol(paths);

    lumorra::testing::LoopbackWebSocketServer::Options relayOptions;
    relayOptions.relay = true;
    lumorra::testing::LoopbackWebSocketServer relay(relayOptions);
    LoopbackControlPlane plane(true, true, {}, 1s);
    lumorra::mackit::loopback::LoopbackFrontDoor front(plane.server.port(), relay.port());
    // A pattern of its own only on the display the tool started; a user's display shows what it shows.
    std::optional<lumorra::mackit::loopback::ChangingWindow> pattern;
    if (xvfb) pattern.emplace(display);

    lumorra::testing::ChildProcess::Options hostOptions;
    hostOptions.home = home.path().string();
    hostOptions.environment = {{"DISPLAY", display},
                               {"XDG_RUNTIME_DIR", runtime.string()},
                               {"TMPDIR", temporary.string()},
                               {"LUMORRA_CONTROL_PLANE_BASE_URL", "http://127.0.0.1:" + std::to_string(front.port())}};
    lumorra::testing::ChildProcess host(LUMORRA_NATIVE_PROGRAM, {"--remote-host"}, hostOptions);
    std::cout << "host started, pid " << host.pid() << std::endl;

    Session first = watch(plane, relay, home.path(), display, options, true, !options.reconnect);
    bool ok = first.framed && first.inputSeen;
    if (options.reconnect && first.framed) {
        const bool closed = waitFor([&] {
            const auto states = plane.states();
            return std::find(states.begin(), states.end(), "closed") != states.end();
        });
        if (!closed) std::cout << "the first session never closed" << std::endl;
        std::cout << "reconnecting" << std::endl;
        plane.offerClaim();
        const Session second = watch(plane, relay, home.path(), display, options, false, true);
        ok = ok && closed && second.framed;
    }

    ::kill(host.pid(), SIGTERM);
    const auto asked = Clock::now();
    int status = -1;
    // Seen without reaping it: the child's own wait reaps it, so its destructor kills nothing.
    const bool exited = waitFor([&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(host.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == host.pid();
    });
    if (exited) {
        status = host.wait();
        std::cout << "host exited with status " << status << " after " << millisecondsSince(asked) << " ms" << std::endl;
    } else {
        std::cout << "the host did not exit within " << kBound.count() << " s of SIGTERM" << std::endl;
    }
    ok = ok && status == 0;
    if (!ok && exited) std::cerr << "host standard error:\n" << host.readErrorToEnd(5s);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        usage(std::cout);
        return 0;
    }
    const auto options = parse(argc, argv);
    if (!options) {
        usage(std::cerr);
        return 64;
    }
    try {
        return run(*options);
    } catch (const std::exception& error) {
        std::cerr << "lumorra-remote-session: " << error.what() << "\n";
        return 1;
    }
}
