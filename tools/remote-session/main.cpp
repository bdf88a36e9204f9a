// A whole remote session on one machine: the service's parts on loopback, the real host as a child on
// a display, a controller peer; prints what a user would time and keeps the last decoded picture.
#include "BrowserController.h"
#include "HostProcess.h"
#include "PngFile.h"
#include "ScratchFolder.h"
#include "SessionController.h"
#include "StopSignals.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/testing/remote/ChangingWindow.h"
#include "LumorraMacKit/testing/remote/InputWindow.h"
#include "LumorraMacKit/testing/remote/LoopbackControlPlane.h"
#include "LumorraMacKit/testing/remote/LoopbackController.h"
#include "LumorraMacKit/testing/remote/LoopbackFrontDoor.h"
#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include <X11/Xlib.h>
#include <boost/asio/io_context.hpp>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
using lumorra::tools::ScratchFolder;
namespace protocol = lumorra::protocol;

constexpr auto kBound = 30s;  // only a broken host gets near it
constexpr auto kStopGrace = 20s;  // for the session to end after a signal before its processes are killed
constexpr int kNoBrowser = 69;  // sysexits' "service unavailable": --browser without a Chromium to run
constexpr int kMinimumSeconds = 1, kMaximumSeconds = 3600;

struct Options {
    int seconds = 10;
    bool reconnect = false;
    std::optional<std::filesystem::path> browser;  // the Chromium that plays the controller
    std::filesystem::path browserSockets;  // a short folder for the sockets the browser makes
    std::string png = "lumorra-remote-session.png";
};

void usage(std::ostream& out) {
    out << "usage: lumorra-remote-session [--seconds N] [--reconnect] [--browser] [--png FILE] [--help]\n"
           "  Runs LumorraNative --remote-host against a loopback control plane and relay, with a\n"
           "  controller on the same machine, on $DISPLAY or on an Xvfb of its own (640x480) when DISPLAY\n"
           "  is unset.\n"
           "  --seconds N   how long each controller watches, "
        << kMinimumSeconds << " to " << kMaximumSeconds
        << " (default 10)\n"
           "  --reconnect   a second controller joins after the first leaves\n"
           "  --browser     headless Chromium is the controller (LUMORRA_CHROMIUM, else /usr/bin/chromium)\n"
           "  --png FILE    where the last decoded frame goes (default lumorra-remote-session.png)\n"
           "  --help, -h    this text, exit 0\n"
           "  Exits 0 when pictures came, the input was seen and the host exited cleanly; 1 otherwise;\n"
           "  64 for bad arguments; 69 when --browser finds no Chromium. SIGTERM, SIGINT or SIGHUP ends the\n"
           "  session and everything it started, and then the tool, by that signal.\n";
}

bool wantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return true;
    return false;
}

// The options, or nullopt with what is wrong in `problem`.
std::optional<Options> parse(int argc, char** argv, std::string& problem) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = argument == "--seconds" || argument == "--png";
        if (valued && i + 1 >= argc) {
            problem = argument + " needs a value";
            return std::nullopt;
        }
        if (argument == "--reconnect") {
            options.reconnect = true;
        } else if (argument == "--browser") {
            options.browser = std::filesystem::path();
        } else if (argument == "--seconds") {
            const std::string text = argv[++i];
            char* end = nullptr;
            const long value = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || value < kMinimumSeconds || value > kMaximumSeconds) {
                problem = "--seconds takes a whole number from " + std::to_string(kMinimumSeconds) + " to " +
                          std::to_string(kMaximumSeconds) + ", not " + text;
                return std::nullopt;
            }
            options.seconds = static_cast<int>(value);
        } else if (argument == "--png") {
            options.png = argv[++i];
        } else {
            problem = "unknown argument " + argument;
            return std::nullopt;
        }
    }
    return options;
}

// The host of the running session, for the signal watcher's thread.
struct HostSlot {
    std::mutex mutex;
    lumorra::tools::HostProcess* host = nullptr;

    void terminate() {
        std::scoped_lock lock(mutex);
        if (host) host->terminate();
    }
};

// What every wait of the session gives up on: a stop signal, or the host having gone.
struct Interruption {
    const lumorra::tools::StopSignals& signals;
    lumorra::tools::HostProcess* host = nullptr;

    bool operator()() const { return signals.received() || (host && host->ended()); }
};

long millisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Polls `condition` until it holds, `bound` passes or the session is interrupted; the host, a separate
// process, signals nothing.
bool waitFor(const Interruption& interrupted, const std::function<bool()>& condition,
             std::chrono::milliseconds bound = kBound) {
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (interrupted() || Clock::now() >= deadline) return false;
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
    auto browser = std::make_unique<lumorra::tools::BrowserController>(*options.browser, options.browserSockets);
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

// One controller from joining to leaving: what it saw, printed as it goes. An interruption ends it
// early, quietly: the caller says why.
Session watch(LoopbackControlPlane& plane, const lumorra::testing::LoopbackWebSocketServer& relay,
              const std::filesystem::path& home, const std::string& display, const Options& options, bool measureInput,
              bool writePicture, const Interruption& interrupted) {
    Session seen;
    const std::string id = plane.sessionId();
    std::optional<std::string> generation;
    const auto offered = Clock::now();
    if (!waitFor(interrupted, [&] { return (generation = hostGeneration(relay, id)).has_value(); })) {
        if (!interrupted()) std::cout << "the host never signalled for session " << id << std::endl;
        return seen;
    }
    std::cout << "host signalling after " << millisecondsSince(offered) << " ms" << std::endl;

    const auto controllerPointer = makeController(options, home);
    if (!controllerPointer) return seen;
    lumorra::tools::SessionController& controller = *controllerPointer;
    const auto joined = Clock::now();
    controller.join(relay.url("/api/v1/remote/signal"), id, *generation);
    if (!waitFor(interrupted, [&] { return controller.connected(); })) {
        if (!interrupted()) std::cout << "the controller never connected" << std::endl;
        return seen;
    }
    std::cout << "connected after " << millisecondsSince(joined) << " ms" << std::endl;
    if (!waitFor(interrupted, [&] { return controller.frames() > 0; })) {
        if (!interrupted()) std::cout << "no frame arrived" << std::endl;
        return seen;
    }
    seen.framed = true;
    std::cout << "first frame after " << millisecondsSince(joined) << " ms" << std::endl;

    if (measureInput && waitFor(interrupted, [&] { return controller.controlReadyEpoch().has_value(); })) {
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
        const bool pointerSeen = waitFor(interrupted, [&] { return probe.at(x, y); });
        const long pointerMs = millisecondsSince(moved);
        const auto typed = Clock::now();
        controller.sendInput(stamped(protocol::RemoteInputEvent::keyboardText(sequence++, "k")));
        const bool keySeen =
            window.open() && waitFor(interrupted, [&] { return window.text().find('k') != std::string::npos; });
        const long keyMs = millisecondsSince(typed);
        if (interrupted()) return seen;
        std::cout << "input round trip: pointer " << (pointerSeen ? std::to_string(pointerMs) + " ms" : "not seen")
                  << ", key " << (keySeen ? std::to_string(keyMs) + " ms" : "not seen") << std::endl;
        seen.inputSeen = pointerSeen && keySeen;
    } else if (measureInput) {
        if (interrupted()) return seen;
        std::cout << "the host never said control was ready" << std::endl;
    }

    for (int second = 0; second < options.seconds; ++second) {
        const std::size_t before = controller.frames();
        const auto next = Clock::now() + 1s;  // the report's pace
        while (Clock::now() < next) {
            if (interrupted()) return seen;
            std::this_thread::sleep_for(20ms);
        }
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

// The longest path the host gives a socket of its own in `temporary` (its notification socket, named
// by its process id), and the longest a socket path may be.
std::pair<std::filesystem::path, std::size_t> hostSocketPath(const lumorra::platform::PlatformPaths& paths) {
    boost::asio::io_context unused;
    const lumorra::platform::SystemDistributedNotificationCenter center(paths, unused.get_executor());
    std::string largestPid = "4194304";  // the kernel's own bound, unless it says otherwise
    std::ifstream("/proc/sys/kernel/pid_max") >> largestPid;
    return {center.folder() / (largestPid + "-0.sock"), sizeof(sockaddr_un::sun_path) - 1};
}

std::string signalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

int run(Options options, const ScratchFolder& scratch, const lumorra::tools::StopSignals& signals, HostSlot& slot) {
    if (options.browser) {
        const auto chromium = lumorra::webrtc::testing::HeadlessChromium::executable();
        if (!chromium) {
            std::cerr << "lumorra-remote-session: --browser needs Chromium: none at LUMORRA_CHROMIUM or /usr/bin/chromium "
                         "(scripts/install-deps.sh installs Debian's chromium)\n";
            return kNoBrowser;
        }
        options.browser = *chromium;
    }
    // The host's temporary and runtime folders sit right in the scratch folder, to keep its socket paths
    // short; a TMPDIR too long for them is refused before anything starts.
    lumorra::testing::TemporaryHome home;
    const auto runtime = scratch.path() / "r";
    const auto temporary = scratch.path() / "t";
    const lumorra::platform::PlatformPaths paths(home.path(), "/var/tmp/Lumorra", temporary, runtime);
    if (const auto [socket, limit] = hostSocketPath(paths); socket.native().size() > limit) {
        std::cerr << "lumorra-remote-session: the host's notification socket would be " << socket << ", "
                  << socket.native().size() << " bytes, and a socket path has at most " << limit
                  << ": TMPDIR (" << scratch.path().parent_path() << ") must be "
                  << socket.native().size() - limit << " bytes shorter\n";
        return 1;
    }
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(temporary);
    LoopbackControlPlane::enrol(paths);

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
    // A signal before the host is in the slot ends it here, never left behind.
    if (signals.received()) return 1;
    lumorra::tools::HostProcess host(LUMORRA_NATIVE_PROGRAM, {"--remote-host"}, hostOptions);
    {
        std::scoped_lock lock(slot.mutex);
        slot.host = &host;
    }
    // The watcher's thread no longer reaches the host once it is reaped.
    struct Unslot {
        HostSlot& slot;
        ~Unslot() {
            std::scoped_lock lock(slot.mutex);
            slot.host = nullptr;
        }
    } unslot{slot};
    std::cout << "host started, pid " << host.pid() << std::endl;
    if (signals.received()) host.terminate();
    const Interruption interrupted{signals, &host};

    Session first = watch(plane, relay, home.path(), display, options, true, !options.reconnect, interrupted);
    bool ok = first.framed && first.inputSeen;
    if (options.reconnect && first.framed && !interrupted()) {
        const bool closed = waitFor(interrupted, [&] {
            const auto states = plane.states();
            return std::find(states.begin(), states.end(), "closed") != states.end();
        });
        if (!closed && !interrupted()) std::cout << "the first session never closed" << std::endl;
        if (!interrupted()) {
            std::cout << "reconnecting" << std::endl;
            plane.offerClaim();
            const Session second = watch(plane, relay, home.path(), display, options, false, true, interrupted);
            ok = ok && closed && second.framed;
        }
    }
    if (const auto signal = signals.received()) {
        std::cout << "stopped by " << signalName(*signal) << ": ending the session" << std::endl;
        ok = false;
    } else if (host.ended()) {
        std::cout << "the host ended during the session" << std::endl;
        ok = false;
    }

    std::cout << host.finish(kBound) << std::endl;
    ok = ok && host.endedCleanly();
    if (!ok && !signals.received()) std::cerr << "host standard error:\n" << host.readErrorToEnd(5s);
    return ok ? 0 : 1;
}

// Every process this one started and theirs, found before any is killed, so that none escapes to init.
std::vector<pid_t> descendants() {
    std::multimap<pid_t, pid_t> children;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) != 0) continue;
            children.emplace(static_cast<pid_t>(std::stol(line.substr(5))), static_cast<pid_t>(std::stol(name)));
            break;
        }
    }
    std::vector<pid_t> found;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
            found.push_back(it->second);
            parents.push_back(it->second);
        }
    }
    return found;
}

// Whether `pid` still runs (a child that has exited but is not reaped does not).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool isXServer(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "Xvfb";
}

// Asks `pids` with SIGTERM, so that they take their sockets and lock files with them, and kills those
// still running 3 s later.
void endProcesses(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline && std::any_of(pids.begin(), pids.end(), running)) std::this_thread::sleep_for(20ms);
    for (const pid_t pid : pids)
        if (running(pid)) ::kill(pid, SIGKILL);
}

// Set once the tool ends what the session started without waiting for it.
std::atomic<bool> forcing{false};
XIOErrorHandler lostServerBefore = nullptr;

// Xlib ends the process (status 1) when a thread's X server goes. The X server a forced end takes goes
// just before the tool itself ends, by its signal: the thread that notices waits for that end instead.
int onLostServer(Display* display) {
    if (forcing)
        for (;;) ::pause();
    return lostServerBefore ? lostServerBefore(display) : 0;
}

// The last resort, when the session cannot end by itself: nothing it started is left behind. The X server
// goes last, once the scratch folders are gone.
std::vector<std::filesystem::path> scratchToRemove;
void killEverythingStarted() {
    forcing = true;
    std::vector<pid_t> started = descendants();
    const auto servers = std::stable_partition(started.begin(), started.end(), [](pid_t pid) { return !isXServer(pid); });
    const std::vector<pid_t> xServers(servers, started.end());
    started.erase(servers, started.end());
    endProcesses(started);
    for (const auto& folder : scratchToRemove) ScratchFolder::remove(folder);
    endProcesses(xServers);
}

}  // namespace

int main(int argc, char** argv) {
    if (wantsHelp(argc, argv)) {
        usage(std::cout);
        return 0;
    }
    std::string problem;
    auto options = parse(argc, argv, problem);
    if (!options) {
        std::cerr << "lumorra-remote-session: " << problem << "\n";
        usage(std::cerr);
        return 64;
    }
    std::optional<int> stoppedBy;
    int status = 1;
    {
        std::optional<ScratchFolder> scratch;
        std::optional<ScratchFolder> browserSockets;
        try {
            scratch.emplace();
            scratchToRemove.push_back(scratch->path());
            // Short whatever TMPDIR is: the browser's sockets need room below it.
            if (options->browser) {
                browserSockets.emplace("/tmp");
                scratchToRemove.push_back(browserSockets->path());
                options->browserSockets = browserSockets->path();
            }
        } catch (const std::exception& error) {
            std::cerr << "lumorra-remote-session: no scratch folder: " << error.what() << "\n";
            return 1;
        }
        std::set_terminate([] {
            killEverythingStarted();
            std::abort();
        });
        lostServerBefore = XSetIOErrorHandler(&onLostServer);
        HostSlot slot;
        lumorra::tools::StopSignals signals(
            kStopGrace, [&slot](int) { slot.terminate(); },
            [](int signal) {
                std::cerr << "lumorra-remote-session: " << signalName(signal)
                          << ": ending what the session started without waiting for it\n";
                killEverythingStarted();
            });
        try {
            status = run(*options, *scratch, signals, slot);
        } catch (const std::exception& error) {
            std::cerr << "lumorra-remote-session: " << error.what() << "\n";
            status = 1;
        }
        signals.finished();
        stoppedBy = signals.received();
    }
    // Everything is gone; a tool stopped by a signal ends by it, as its caller expects.
    if (stoppedBy) {
        std::cout.flush();
        ::signal(*stoppedBy, SIG_DFL);
        ::raise(*stoppedBy);
    }
    return status;
}
