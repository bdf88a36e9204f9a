// The remote-host agent as a child process against a local control plane, a signalling relay and a
// real controller peer, over a private X server.
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraCore/testing/Sanitizers.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/identity/AccountDeviceIdentityStore.h"
#include "LumorraMacKit/runtime/FileMacRemoteHostStatusStore.h"
#include "LumorraMacKit/runtime/MacRuntime.h"
#include "LumorraMacKit/testing/remote/ChangingWindow.h"
#include "LumorraMacKit/testing/remote/InputWindow.h"
#include "LumorraMacKit/testing/remote/LoopbackControlPlane.h"
#include "LumorraMacKit/testing/remote/LoopbackController.h"
#include "LumorraMacKit/testing/remote/LoopbackFrontDoor.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/clipboard/X11Clipboard.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolveRequest.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"
#include "LumorraRemoteProtocol/host/RemoteHostCapabilities.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"
#include "LumorraRemoteProtocol/input/RemoteInputDelivery.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteMac/files/HostFileTransfer.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "LumorraRemoteWebRTC/video/LatestVideoFrameStore.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace lumorra::mackit {
// GLib drops its first quark table on purpose once a process has more than 2,048 quarks, which loading
// webrtcbin brings about; the leak checker sees only g_malloc of it (GLib has no frame pointers). As in
// the WebRTC module's tests, the plugin libraries' process-long state is left out too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:g_malloc\nleak:libsrt-gnutls.so\nleak:libcrypto.so\nleak:libx265.so\n";
}

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using lumorra::testing::ChildProcess;
using lumorra::testing::LoopbackWebSocketServer;
using loopback::ChangingWindow;
using loopback::InputWindow;
using loopback::LoopbackControlPlane;
using loopback::LoopbackFrontDoor;
using ControlPlane = loopback::LoopbackControlPlane;
using Controller = loopback::LoopbackController;

constexpr auto kBound = 60s;  // only a broken host gets near it

// The suite's waits: a real child process brings these outcomes about, nothing signals them.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = kBound) {
    return lumorra::testing::eventually(condition, bound);
}

// `bound` stretched by the machine's load: times the runnable threads per core over the last minute,
// when that is above one.
std::chrono::milliseconds scaledWithLoad(std::chrono::milliseconds bound) {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    const double perCore = load / std::max(1U, std::thread::hardware_concurrency());
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(bound.count()) * std::max(1.0, perCore)));
}

// An application bundle of the test's own around the host: the host's program and, as the bundle's main
// executable, the control-socket client, the one program of a bundle the agent-control socket admits
// besides the bundle's Node runtime. Hard links where the file system allows them, else copies.
struct TestBundle {
    explicit TestBundle(const std::filesystem::path& root) : root(root) {
        std::filesystem::create_directories(macOS());
        place(LUMORRA_NATIVE_PROGRAM, native());
        place(LUMORRA_CONTROL_SOCKET_CLIENT_PROGRAM, mainExecutable());
    }
    static void place(const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code linked;
        std::filesystem::create_hard_link(from, to, linked);
        if (linked) std::filesystem::copy_file(from, to);
    }
    std::filesystem::path macOS() const { return root / "Contents" / "MacOS"; }
    std::filesystem::path native() const { return macOS() / "LumorraNative"; }
    std::filesystem::path mainExecutable() const { return macOS() / "Lumorra"; }

    std::filesystem::path root;
};

// One control-socket client as a process of its own: each request goes out as one frame, each reply
// comes back as one line.
class SocketClient {
public:
    SocketClient(const std::filesystem::path& program, const std::filesystem::path& socket)
        : child_(program.string(), {socket.string()}) {}
    bool connected() { return child_.readLine(kBound) == std::optional<std::string>("connected"); }
    // The reply; none once the host has closed the connection.
    std::optional<nlohmann::json> ask(const nlohmann::json& request) {
        child_.write(request.dump() + "\n");
        const std::optional<std::string> line = child_.readLine(kBound);
        if (!line || *line == "EOF") return std::nullopt;
        return nlohmann::json::parse(*line, nullptr, false);
    }

private:
    ChildProcess child_;
};

// A plain window that records where it was pressed, in its own coordinates.
class PressedWindow {
public:
    PressedWindow(const std::string& display, int x, int y, int width, int height) {
        display_ = XOpenDisplay(display.c_str());
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0x3060a0);
        XSelectInput(display_, window_, ButtonPressMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~PressedWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }
    struct Press {
        unsigned button;
        int x;
        int y;
    };
    // The presses that have arrived so far.
    std::vector<Press> presses() {
        while (display_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ButtonPress) presses_.push_back({event.xbutton.button, event.xbutton.x, event.xbutton.y});
        }
        return presses_;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    std::vector<Press> presses_;
};

// The address sanitizer holds freed memory in quarantine, so there a host's resident memory cannot
// show what it gave back.
constexpr bool residentMemoryCounts = !lumorra::testing::kAddressSanitizer;

// What a process holds, read from /proc: its threads, open descriptors (and what each names: a kind of
// socket, pipe or kernel object, or a file) and resident memory.
struct ProcessResources {
    long threads = 0;
    long descriptors = 0;
    long residentKiB = 0;
    std::multiset<std::string> named;
};

std::ostream& operator<<(std::ostream& out, const ProcessResources& r) {
    return out << r.threads << " threads, " << r.descriptors << " descriptors, " << r.residentKiB << " KiB resident";
}

// The descriptors `now` holds beyond `before`, by what they name.
std::string heldBeyond(const ProcessResources& now, const ProcessResources& before) {
    std::string held;
    for (auto it = now.named.begin(); it != now.named.end(); it = now.named.upper_bound(*it)) {
        const auto extra = static_cast<long>(now.named.count(*it)) - static_cast<long>(before.named.count(*it));
        if (extra > 0) held += " " + *it + " x" + std::to_string(extra);
    }
    return held.empty() ? " nothing" : held;
}

ProcessResources resourcesOf(pid_t pid) {
    ProcessResources resources;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) resources.threads = std::stol(line.substr(8));
        if (line.starts_with("VmRSS:")) resources.residentKiB = std::stol(line.substr(6));
    }
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(proc / "fd", error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        ++resources.descriptors;
        std::error_code unread;
        std::string target = std::filesystem::read_symlink(it->path(), unread).string();
        // "socket:[4711]" and "pipe:[4712]" by their kind; files and kernel objects as named.
        if (const auto bracket = target.find(":["); bracket != std::string::npos && target.back() == ']' &&
                                                     !target.starts_with("anon_inode"))
            target.resize(bracket);
        resources.named.insert(unread ? "?" : target);
    }
    return resources;
}

// The host writes the machine's one trace file, so runs of this suite side by side (ctest's parallel
// jobs, another build tree) would read each other's lines: they take turns, each holding the lock for
// the whole of its test.
class TraceFileTurn {
public:
    TraceFileTurn() : fd_(::open("/tmp/lumorra-remote-host-end-to-end.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~TraceFileTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    TraceFileTurn(const TraceFileTurn&) = delete;
    TraceFileTurn& operator=(const TraceFileTurn&) = delete;

private:
    int fd_;
};

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class RemoteHostEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("no Xvfb");
        std::filesystem::create_directories(runtimeFolder());
        std::filesystem::permissions(runtimeFolder(), std::filesystem::perms::owner_all);
        std::filesystem::create_directories(temporaryFolder());
    }
    void TearDown() override {
        // The test's service takes every report as the real one does: a refused report is a fault here.
        const std::string trace = traceSinceStart();
        EXPECT_EQ(trace.find("state report failed"), std::string::npos) << trace;
    }

    std::filesystem::path runtimeFolder() const { return home.path() / "run"; }
    // The paths the host reads from its environment.
    platform::PlatformPaths hostPaths() const {
        return platform::PlatformPaths(home.path(), "/var/tmp/Lumorra", temporaryFolder(), runtimeFolder());
    }
    // Notification sockets a host process left in its temporary folder.
    std::size_t socketsLeftBy(pid_t pid) const {
        const std::filesystem::path folder = temporaryFolder() / ("lumorra-notifications-" + std::to_string(::geteuid()));
        const std::string prefix = std::to_string(pid) + "-";
        std::size_t left = 0;
        std::error_code ignored;
        for (std::filesystem::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
            if (it->path().filename().string().starts_with(prefix)) ++left;
        }
        return left;
    }
    // The host's temporary folder: this test's own, so hosts of tests running beside it trace elsewhere.
    std::filesystem::path temporaryFolder() const { return home.path() / "tmp"; }
    // The host's trace: the temporary folder's file (its private fallback only when that is not ours).
    std::vector<std::filesystem::path> traceFiles() const {
        return {platform::PlatformPaths(home.path(), "/var/tmp/Lumorra", temporaryFolder(), runtimeFolder()).traceFile(),
                runtimeFolder() / "lumorramac-trace.log"};
    }
    // What the trace files gained since the host started.
    std::string traceSinceStart() const {
        std::string text;
        for (std::size_t i = 0; i < traceFiles().size(); ++i) {
            std::ifstream in(traceFiles()[i], std::ios::binary);
            if (!in) continue;
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::size_t from = i < traceOffsets.size() && traceOffsets[i] <= all.size() ? traceOffsets[i] : 0;
            text += all.substr(from);
        }
        return text;
    }

    // The host's identity and credential, as enrolment leaves them.
    void enrol() { LoopbackControlPlane::enrol(hostPaths()); }

    std::unique_ptr<ChildProcess> startHost(const std::string& mode = "--remote-host",
                                            const std::string& program = LUMORRA_NATIVE_PROGRAM,
                                            std::vector<std::pair<std::string, std::string>> extra = {}) {
        traceOffsets.clear();
        for (const auto& file : traceFiles()) {
            std::error_code ignored;
            const auto size = std::filesystem::file_size(file, ignored);
            traceOffsets.push_back(ignored ? 0 : static_cast<std::size_t>(size));
        }
        ChildProcess::Options options;
        options.home = home.path().string();
        options.environment = {{"DISPLAY", xvfb.display},
                               {"XDG_RUNTIME_DIR", runtimeFolder().string()},
                               {"TMPDIR", temporaryFolder().string()},
                               {"LUMORRA_CONTROL_PLANE_BASE_URL", "http://127.0.0.1:" + std::to_string(frontPort)}};
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(program, std::vector<std::string>{mode}, options);
    }

    std::size_t traceLines(std::string_view text) const {
        std::istringstream in(traceSinceStart());
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos) ++count;
        }
        return count;
    }

    // What a failed run leaves for its reader: the host's trace and standard error.
    std::string describe(ChildProcess& child) const {
        const std::string trace = traceSinceStart();
        ::kill(child.pid(), SIGKILL);
        return "trace:\n" + trace + "\nstandard error:\n" + child.readErrorToEnd(5s);
    }

    // The host's relay handshake: its session and generation.
    std::optional<std::pair<std::string, std::string>> hostHandshake() const {
        for (const auto& request : relay.handshakes()) {
            const std::string& target = request.target;
            if (target.find("role=host") == std::string::npos) continue;
            auto field = [&target](const std::string& name) {
                const auto at = target.find(name + "=");
                if (at == std::string::npos) return std::string();
                const auto start = at + name.size() + 1;
                return target.substr(start, target.find('&', start) - start);
            };
            return std::make_pair(field("sessionId"), field("generation"));
        }
        return std::nullopt;
    }

    // The host's relay handshake for session `id`: its generation.
    std::optional<std::string> hostHandshakeFor(const std::string& id) const {
        for (const auto& request : relay.handshakes()) {
            const std::string& target = request.target;
            if (target.find("role=host") == std::string::npos || target.find("sessionId=" + id) == std::string::npos)
                continue;
            const auto at = target.find("generation=");
            if (at == std::string::npos) continue;
            const auto start = at + std::string_view("generation=").size();
            return target.substr(start, target.find('&', start) - start);
        }
        return std::nullopt;
    }

    // SIGTERM; the exit status, or -1 when the host never exits.
    static int terminate(ChildProcess& child) {
        ::kill(child.pid(), SIGTERM);
        int status = 0;
        if (!waitFor([&] { return ::waitpid(child.pid(), &status, WNOHANG) == child.pid(); })) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Runs a host to streaming, then ends it with SIGTERM; what the controller and service saw.
    // `inSession` runs while the host streams, after the file when one is sent.
    void streamThenTerminate(bool supportsHostRestart, const std::string& expectedClose, bool sendsFile,
                             const std::function<void(Controller&, ChildProcess&)>& inSession = {},
                             std::vector<std::string> features = {}) {
        ControlPlane plane(supportsHostRestart, true, std::move(features));
        LoopbackFrontDoor front(plane.server.port(), relay.port());
        frontPort = front.port();
        enrol();
        ChangingWindow window(xvfb.display);
        auto child = startHost();

        std::optional<std::pair<std::string, std::string>> handshake;
        ASSERT_TRUE(waitFor([&] { return (handshake = hostHandshake()).has_value(); })) << "the host never signalled\n" << describe(*child);
        EXPECT_EQ(handshake->first, plane.sessionId());
        Controller controller(home.path());
        controller.join(relay.url("/api/v1/remote/signal"), handshake->first, handshake->second);

        ASSERT_TRUE(waitFor([&] { return controller.frames() >= 30 && controller.distinctFrames() >= 2; }))
            << "frames " << controller.frames() << " distinct " << controller.distinctFrames() << "\n" << describe(*child);
        ASSERT_TRUE(waitFor([&] {
            const auto states = plane.states();
            return std::find(states.begin(), states.end(), "streaming") != states.end();
        }));

        if (sendsFile) {
            std::vector<std::uint8_t> content(256 * 1024);
            for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
            const auto source = home.path() / "outgoing" / "sample.bin";
            std::filesystem::create_directories(source.parent_path());
            std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
            ASSERT_TRUE(waitFor([&] { return controller.fileChannelOpen(); })) << "no file channel";
            controller.upload(source);
            const auto arrived = host::HostFileTransfer::destination(home.path()) / "sample.bin";
            std::string state;
            ASSERT_TRUE(waitFor([&] {
                state = controller.fileTaskState();
                return state != "" && state != "waiting" && state != "scanning" && state != "transferring";
            })) << "the upload never ended: " << state << "\n" << describe(*child);
            ASSERT_EQ(state, "done");
            ASSERT_TRUE(std::filesystem::exists(arrived));
            std::ifstream in(arrived, std::ios::binary);
            const std::vector<std::uint8_t> received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(core::Sha256::hash(received), core::Sha256::hash(content));
        }

        if (inSession) inSession(controller, *child);

        const int status = terminate(*child);
        EXPECT_EQ(status, 0) << "trace:\n" << traceSinceStart() << "\nstandard error:\n" << child->readErrorToEnd(5s);
        EXPECT_TRUE(waitFor([&] { return !controller.closeReasons().empty(); }));
        const auto reasons = controller.closeReasons();
        ASSERT_FALSE(reasons.empty());
        EXPECT_EQ(reasons.front(), expectedClose);
        const auto states = plane.states();
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), "closed");

        // What the other processes read once the host has gone: no session, nothing controlled.
        const auto left = FileMacRemoteHostStatusStore(FileMacRemoteHostStatusStore::defaultDirectory(hostPaths())).read();
        ASSERT_TRUE(left);
        EXPECT_EQ(left->phase, protocol::RemoteHostPublishedPhase::idle);
        EXPECT_FALSE(left->controlReady);
        std::ifstream journal(hostPaths().lumorraSupport() / "remote-host" / "session-diagnostics.json");
        const nlohmann::json entries = nlohmann::json::parse(journal, nullptr, false);
        ASSERT_TRUE(entries.is_array()) << entries;
        std::string lastState;
        for (const auto& entry : entries) {
            if (entry.value("sessionId", "") == handshake->first) lastState = entry.value("state", "");
        }
        EXPECT_EQ(lastState, "closed") << entries;
        EXPECT_EQ(socketsLeftBy(child->pid()), 0u);
    }

    TraceFileTurn turn;  // first: held until everything below has gone
    std::vector<std::size_t> traceOffsets;
    std::uint16_t frontPort = 0;  // the control plane's one port, once its front door is open
    lumorra::testing::XvfbServer xvfb{{"-noreset"}, "640x480x24"};
    lumorra::testing::TemporaryHome home;
    LoopbackWebSocketServer relay{relayOptions()};

    static LoopbackWebSocketServer::Options relayOptions() {
        LoopbackWebSocketServer::Options options;
        options.relay = true;
        return options;
    }
};

// Frames, then a file, then SIGTERM while streaming.
TEST_F(RemoteHostEndToEndTest, FramesAndAFileThenSigtermAnnouncesTheRestart) {
    streamThenTerminate(true, "host_restarting", true);
}

TEST_F(RemoteHostEndToEndTest, SigtermWithoutHostRestartClosesAsPeerClosed) {
    streamThenTerminate(false, "webrtc_peer_closed", false);
}

// A controller killed mid-session answers nothing more and says nothing (the relay does not tell on its
// sockets either). The host notices within seconds: its session turns to reconnecting (the release once the
// transport has stayed unready for the session's resource lease is the lease's own tests' matter).
TEST_F(RemoteHostEndToEndTest, AControllerKilledMidSessionIsNoticedWithinSeconds) {
    ControlPlane plane(true);
    LoopbackFrontDoor front(plane.server.port(), relay.port());
    frontPort = front.port();
    enrol();
    ChangingWindow window(xvfb.display);
    auto child = startHost();
    std::optional<std::pair<std::string, std::string>> handshake;
    ASSERT_TRUE(waitFor([&] { return (handshake = hostHandshake()).has_value(); })) << "the host never signalled\n" << describe(*child);
    const auto cable = std::make_shared<webrtc::testing::LoopbackUdpCable>();
    std::optional<Controller> controller(std::in_place, home.path(), cable);
    controller->join(relay.url("/api/v1/remote/signal"), handshake->first, handshake->second);
    ASSERT_TRUE(waitFor([&] { return controller->frames() >= 30; })) << "frames " << controller->frames() << "\n" << describe(*child);
    ASSERT_TRUE(waitFor([&] {
        const auto states = plane.states();
        return std::find(states.begin(), states.end(), "streaming") != states.end();
    })) << describe(*child);
    EXPECT_GT(cable->carried(), 0u);  // the media came through the cable
    ASSERT_EQ(traceLines("session presentation reconnecting"), 0u);

    controller->vanish();
    const auto killed = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(); };
    ASSERT_TRUE(waitFor([&] { return traceLines("session presentation reconnecting") > 0; }, 30s))
        << "the host never noticed\n" << describe(*child);
    std::cout << "the host noticed the controller gone " << since() << " s after it was killed\n";
    controller.reset();
    EXPECT_EQ(terminate(*child), 0);
}

// A text copied on the controller lands on the host's CLIPBOARD; one copied there reaches the controller.
TEST_F(RemoteHostEndToEndTest, ClipboardTextCrossesBothWays) {
    streamThenTerminate(true, "host_restarting", false, [this](Controller& controller, ChildProcess& child) {
        ASSERT_TRUE(waitFor([&] { return controller.clipboardAvailable(); })) << describe(child);
        auto board = platform::X11Clipboard::open(xvfb.display);
        ASSERT_TRUE(board);
        const std::string toHost = "copied on the controller";
        ASSERT_TRUE(controller.sendClipboardText(toHost));
        EXPECT_TRUE(waitFor([&] { return board->string(platform::PasteboardType::string) == toHost; }))
            << "the host's clipboard holds " << board->string(platform::PasteboardType::string).value_or("nothing");

        const std::string toController = "copied on the host";
        board->clearContents();
        ASSERT_TRUE(board->setString(toController, platform::PasteboardType::string));
        EXPECT_TRUE(waitFor([&] {
            const auto texts = controller.clipboardTexts();
            return std::find(texts.begin(), texts.end(), toController) != texts.end();
        })) << describe(child);
    });
}

// Input of the announced epoch moves the X pointer; input of a later epoch moves nothing.
TEST_F(RemoteHostEndToEndTest, InputIsAppliedOnlyWithTheAnnouncedEpoch) {
    streamThenTerminate(true, "host_restarting", false, [this](Controller& controller, ChildProcess& child) {
        ASSERT_TRUE(waitFor([&] { return controller.controlReadyEpoch().has_value(); })) << describe(child);
        const std::uint64_t epoch = *controller.controlReadyEpoch();
        Display* display = XOpenDisplay(xvfb.display.c_str());
        ASSERT_NE(display, nullptr);
        const Window root = DefaultRootWindow(display);
        const int width = DisplayWidth(display, DefaultScreen(display));
        const int height = DisplayHeight(display, DefaultScreen(display));
        XSelectInput(display, root, PointerMotionMask);
        XSync(display, False);
        const auto pointer = [&] {
            Window rootReturn = 0, child = 0;
            int x = 0, y = 0, winX = 0, winY = 0;
            unsigned int mask = 0;
            XQueryPointer(display, root, &rootReturn, &child, &x, &y, &winX, &winY, &mask);
            return std::pair{x, y};
        };
        const auto near = [](std::pair<int, int> at, int x, int y) {
            return std::abs(at.first - x) <= 1 && std::abs(at.second - y) <= 1;
        };
        std::uint64_t sequence = 1;
        const auto absolute = [&](double nx, double ny, std::optional<std::uint64_t> inputEpoch) {
            auto event = protocol::RemoteInputEvent::pointerAbsolute(sequence++, nx * width, ny * height, nx, ny);
            event.generation = controller.generation();
            event.inputEpoch = inputEpoch;
            return event;
        };

        controller.sendInput(absolute(0.25, 0.75, epoch));
        const int x = static_cast<int>(0.25 * width), y = static_cast<int>(0.75 * height);
        EXPECT_TRUE(waitFor([&] { return near(pointer(), x, y); }))
            << "pointer at " << pointer().first << "," << pointer().second << "\n" << describe(child);

        // A move of the next epoch, then one of the announced epoch: the pointer goes to the second's spot
        // and never to the first's.
        XSync(display, False);
        while (XPending(display)) {
            XEvent drained;
            XNextEvent(display, &drained);
        }
        controller.sendInput(absolute(0.9, 0.1, epoch + 1));
        controller.sendInput(absolute(0.5, 0.5, epoch));
        EXPECT_TRUE(waitFor([&] { return near(pointer(), width / 2, height / 2); }))
            << "pointer at " << pointer().first << "," << pointer().second << "\n" << describe(child);
        XSync(display, False);
        bool visited = false;
        while (XPending(display)) {
            XEvent motion;
            XNextEvent(display, &motion);
            if (motion.type == MotionNotify) {
                visited |= near({motion.xmotion.x_root, motion.xmotion.y_root}, 9 * width / 10, height / 10);
            }
        }
        EXPECT_FALSE(visited);
        XCloseDisplay(display);
    });
}

// Typed text and a drag with the left button, sent by the controller, arrive on the X display as they
// were sent: every character in order, the press, the drag and the release at their points.
TEST_F(RemoteHostEndToEndTest, TypedTextAndADragArriveExactlyOnTheDisplay) {
    streamThenTerminate(true, "host_restarting", false, [this](Controller& controller, ChildProcess& child) {
        ASSERT_TRUE(waitFor([&] { return controller.controlReadyEpoch().has_value(); }, 20s)) << describe(child);
        const std::uint64_t epoch = *controller.controlReadyEpoch();
        constexpr int left = 100, top = 100;
        InputWindow window(xvfb.display, left, top, 400, 250);
        ASSERT_TRUE(window.open());
        constexpr double width = 640, height = 480;
        std::uint64_t sequence = 1;
        const auto stamped = [&](protocol::RemoteInputEvent event) {
            event.generation = controller.generation();
            event.inputEpoch = epoch;
            return event;
        };
        const auto button = [&](bool down, double x, double y) {
            return stamped(protocol::RemoteInputEvent::pointerButton(sequence++, protocol::RemotePointerButton::left(), down,
                                                                     x, y, x / width, y / height));
        };
        const auto dragTo = [&](double x, double y) {
            return stamped(protocol::RemoteInputEvent::pointerAbsolute(sequence++, x, y, x / width, y / height,
                                                                       {protocol::RemotePointerButton::left()}));
        };

        const std::string typed = "Lumorra typed 42: ok!";
        controller.sendInput(stamped(protocol::RemoteInputEvent::keyboardText(sequence++, typed)));
        EXPECT_TRUE(waitFor([&] { return window.text().size() >= typed.size(); }, 20s))
            << "typed so far: " << window.text() << "\n" << describe(child);
        EXPECT_EQ(window.text(), typed);

        // Moves go on the disposable channel and may be lost or overtaken, so nothing waits for the last
        // of them. The release names where the drag ends and the host puts the pointer there first; a
        // move that comes after it drags nothing.
        controller.sendInput(button(true, 150, 160));
        for (int step = 1; step <= 10; ++step) controller.sendInput(dragTo(150 + 15 * step, 160 + 4 * step));
        controller.sendInput(button(false, 300, 200));

        EXPECT_TRUE(waitFor([&] {
            const auto seen = window.pointer();
            return !seen.empty() && seen.back().starts_with("release");
        }, 20s)) << describe(child);
        const auto seen = window.pointer();
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), "press 50,60");
        EXPECT_EQ(seen[seen.size() - 2], "drag 200,100");
        EXPECT_EQ(seen.back(), "release 200,100");
        for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_TRUE(seen[i].starts_with("drag ")) << seen[i];
    });
}

// Ten sessions in a row on one host process: the controller says goodbye over signalling in every other
// one and in the rest simply goes away (its peer and socket end without a word). Every session streams (a
// decoded frame and the host's control-ready reach the controller) and ends with the closed state; after
// each the host is back to what it held after the first: its threads, open descriptors and resident
// memory return to that level, within a tolerance for what the media stack and the allocator keep between
// sessions. How fast frames come depends on the machine and its load, so nothing here counts frames in a
// fixed time: each wait is for an outcome, bounded by what only a broken host exceeds at this load.
TEST_F(RemoteHostEndToEndTest, TenSessionsInARowLeaveTheHostAsTheFirstLeftIt) {
    constexpr long threadTolerance = 2;
    constexpr long descriptorTolerance = 4;
    constexpr long residentToleranceKiB = 32 * 1024;
    ControlPlane plane(true, false, {}, 1s);
    LoopbackFrontDoor front(plane.server.port(), relay.port());
    frontPort = front.port();
    enrol();
    ChangingWindow window(xvfb.display);
    auto child = startHost();

    std::optional<ProcessResources> first;
    for (int session = 0; session < 10; ++session) {
        SCOPED_TRACE(session);
        const bool vanishes = session % 2 == 1;
        plane.offerClaim();
        const std::string id = plane.sessionId();
        std::optional<std::string> generation;
        ASSERT_TRUE(waitFor([&] { return (generation = hostHandshakeFor(id)).has_value(); }, scaledWithLoad(kBound)))
            << "the host never signalled\n" << describe(*child);
        {
            Controller controller(home.path());
            controller.join(relay.url("/api/v1/remote/signal"), id, *generation);
            ASSERT_TRUE(waitFor([&] { return controller.frames() >= 1 && controller.controlReadyEpoch(); },
                                scaledWithLoad(kBound)))
                << "frames " << controller.frames() << ", control-ready " << controller.controlReadyEpoch().has_value()
                << ", connected " << controller.connected() << "\n" << describe(*child);
            if (!vanishes) controller.leave("controller_left");
        }
        ASSERT_TRUE(waitFor([&] {
            const auto states = plane.states();
            return std::count(states.begin(), states.end(), "closed") == session + 1;
        }, scaledWithLoad(120s))) << "the session never ended\n" << describe(*child);

        if (!first) {
            // What the host keeps once it is idle again: two readings a second apart that agree.
            ProcessResources last = resourcesOf(child->pid());
            ASSERT_TRUE(waitFor([&] {
                std::this_thread::sleep_for(1s);  // the pace of the readings, not a wait for an outcome
                const ProcessResources now = resourcesOf(child->pid());
                const bool steady = now.threads == last.threads && now.descriptors == last.descriptors;
                last = now;
                return steady;
            }, scaledWithLoad(30s)));
            first = last;
            continue;
        }
        ProcessResources now;
        const bool settled = waitFor([&] {
            now = resourcesOf(child->pid());
            return now.threads <= first->threads + threadTolerance &&
                   now.descriptors <= first->descriptors + descriptorTolerance &&
                   (!residentMemoryCounts || now.residentKiB <= first->residentKiB + residentToleranceKiB);
        }, scaledWithLoad(kBound));
        EXPECT_TRUE(settled) << "after the first session: " << *first << "; now: " << now << "; held since:"
                             << heldBeyond(now, *first);
    }
    EXPECT_EQ(terminate(*child), 0);
}

// One resolve request of a controller that asks for agent contexts: the host's live probe finds nothing
// in front of the X server (no window manager names an active window), so the answer names the request
// and carries a resolution failure, and no terminal was looked at.
TEST_F(RemoteHostEndToEndTest, AnAgentResolveIsAnsweredByTheLiveProbe) {
    const auto mirror = home.path() / ".lumorra" / "account-device.json";
    std::filesystem::create_directories(mirror.parent_path());
    std::ofstream(mirror) << R"({"accountDeviceId":"computer-)" << std::string(64, 'b') << R"("})";
    const auto deviceId = AccountDeviceIdentityStore::readSharedFile(mirror);
    ASSERT_TRUE(deviceId);
    const std::string display = std::to_string(platform::SystemWindowServer(xvfb.display, nullptr).mainDisplayID());
    const std::vector<std::string> features{std::string(protocol::RemoteAgentContext::capability)};

    // A loaded machine can bring about answers other than the live probe's: "unavailable" during a transport
    // outage and for 3 s after it, "targetChanged" once a new generation or input epoch began, "timedOut" when
    // the probe could not begin within the request's 0.25 s, and "busy" within the cool-down after a probe.
    // Such a request is asked again (the host's trace names each cause); the live probe itself must answer
    // "unconfirmed", and a host that never does fails with its trace.
    streamThenTerminate(true, "host_restarting", false, [&](Controller& controller, ChildProcess& child) {
        constexpr int attempts = 5;
        std::vector<std::string> answers;
        std::optional<protocol::RemoteAgentContext> reply;
        std::string requestId;
        int asked = 0;
        for (std::uint64_t sequence = 1; asked < attempts && answers.size() < 200; ++sequence) {
            ASSERT_TRUE(waitFor([&] { return controller.controlReadyEpoch().has_value(); })) << describe(child);
            protocol::RemoteAgentResolveRequest request{.requestId = core::Uuid::random().lowerText(),
                                                        .engine = protocol::RemoteAgentEngine::claude,
                                                        .surfaceId = "/dev/ttys003",
                                                        .sourceDeviceId = *deviceId};
            requestId = request.requestId;
            protocol::RemoteInputEvent resolve{.kind = protocol::RemoteInputKind::agentResolve(),
                                               .sequence = sequence,
                                               .generation = controller.generation(),
                                               .inputEpoch = controller.controlReadyEpoch(),
                                               .text = request.encoded(),
                                               .displayId = display};
            controller.sendInput(std::move(resolve));
            ASSERT_TRUE(waitFor([&] { return (reply = controller.agentReply(requestId)).has_value(); }))
                << describe(child);
            const std::string answer =
                reply->resolutionFailure ? std::string(protocol::toWireText(*reply->resolutionFailure)) : "identified";
            answers.push_back(answer);
            if (answer == "unconfirmed") break;
            if (answer == "busy") {
                std::this_thread::sleep_for(100ms);  // the cool-down runs out; a busy answer is no attempt
                continue;
            }
            ++asked;
        }
        std::string seen;
        for (const std::string& answer : answers) seen += " " + answer;
        ASSERT_EQ(answers.back(), "unconfirmed") << "answers:" << seen << "\n" << describe(child);
        EXPECT_EQ(reply->engine, protocol::RemoteAgentEngine::claude);
        EXPECT_EQ(reply->sourceDeviceId, *deviceId);
        EXPECT_EQ(reply->displayId, display);
        EXPECT_EQ(reply->surfaceId, "/dev/ttys003");
        EXPECT_FALSE(reply->sessionId);
        EXPECT_EQ(traceLines("agent resolution request received"), answers.size());
        EXPECT_EQ(traceLines("agent observation"), 0u);
    }, features);
}

// Agent and app control on the host's own socket: the bundle's main executable says hello, begins a local
// session, captures the screen and clicks a window in it, and reaches app control on the same
// connection; the same client run from anywhere else is refused before a byte is read.
TEST_F(RemoteHostEndToEndTest, AgentAndAppControlAreServedToTheBundlesOwnProgramOnly) {
    ControlPlane plane(true, false);
    LoopbackFrontDoor front(plane.server.port(), relay.port());
    frontPort = front.port();
    enrol();
    const TestBundle bundle(home.path() / "Lumorra.app");
    PressedWindow window(xvfb.display, 120, 200, 400, 200);
    ASSERT_TRUE(window.open());
    // No session bus: app control's accessibility is off, deterministically.
    auto child = startHost("--remote-host", bundle.native().string(),
                           {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}});

    const std::filesystem::path socket = home.path() / ".lumorra" / "remote-host" / "agent-control.sock";
    // Connectable once agent control has started; presence lists the feature from its next report on
    // (20 s later), which the control plane's own tests cover.
    std::optional<SocketClient> client;
    ASSERT_TRUE(waitFor([&] {
        if (!std::filesystem::exists(socket)) return false;
        client.emplace(bundle.mainExecutable(), socket);
        return client->connected();
    })) << "agent control never started\n" << describe(*child);
    SocketClient& agent = *client;
    const auto hello = agent.ask({{"v", 1}, {"id", "h"}, {"op", "hello"}});
    ASSERT_TRUE(hello) << describe(*child);
    EXPECT_EQ(*hello, (nlohmann::json{{"activeSessionId", nullptr},
                                      {"features", {"agent.control.v1", "computer.use.local.v1"}},
                                      {"id", "h"},
                                      {"ok", true},
                                      {"remoteAccess", "ready"},
                                      {"starting", false},
                                      {"v", 1}}));

    const nlohmann::json begin{{"v", 1},
                               {"id", "b"},
                               {"op", "begin_local"},
                               {"sessionId", "s1"},
                               {"reason", "click the window"},
                               {"source", {{"deviceId", "test-device"}}},
                               {"initiator", {{"kind", "user"}, {"label", "Test"}}}};
    const auto begun = agent.ask(begin);
    ASSERT_TRUE(begun);
    ASSERT_EQ((*begun)["ok"], true) << begun->dump() << "\n" << describe(*child);
    EXPECT_EQ((*begun)["state"]["phase"], "active");

    const auto captured = agent.ask({{"v", 1}, {"id", "c"}, {"op", "capture"}, {"sessionId", "s1"}});
    ASSERT_TRUE(captured);
    ASSERT_EQ((*captured)["ok"], true) << captured->dump().substr(0, 400);
    const nlohmann::json& frame = (*captured)["frame"];
    const double scale = frame["width"].get<double>() / 640;
    // The window's middle, in the frame's pixels.
    const nlohmann::json act{{"v", 1},
                             {"id", "a"},
                             {"op", "act"},
                             {"sessionId", "s1"},
                             {"frameId", frame["frameId"]},
                             {"epoch", frame["epoch"]},
                             {"actions",
                              {{{"kind", "click"},
                                {"x", std::lround(320 * scale)},
                                {"y", std::lround(300 * scale)},
                                {"button", "left"},
                                {"count", 1}}}}};
    const auto acted = agent.ask(act);
    ASSERT_TRUE(acted);
    ASSERT_EQ((*acted)["ok"], true) << acted->dump();
    EXPECT_EQ((*acted)["applied"], 1);
    std::vector<PressedWindow::Press> presses;
    EXPECT_TRUE(waitFor([&] { return !(presses = window.presses()).empty(); })) << describe(*child);
    ASSERT_EQ(presses.size(), 1U);
    // Frame pixels become display points through the frame's scale: a pixel of rounding either way.
    EXPECT_EQ(presses[0].button, 1U);
    EXPECT_NEAR(presses[0].x, 200, 1);
    EXPECT_NEAR(presses[0].y, 100, 1);

    const auto appHello = agent.ask({{"v", 1}, {"id", "ah"}, {"op", "app_hello"}});
    ASSERT_TRUE(appHello);
    EXPECT_EQ((*appHello)["ok"], true) << appHello->dump();
    EXPECT_EQ((*appHello)["id"], "ah");
    const auto targets = agent.ask({{"v", 1}, {"id", "at"}, {"op", "app_targets"}});
    ASSERT_TRUE(targets);
    EXPECT_EQ(*targets, (nlohmann::json{{"v", 1}, {"id", "at"}, {"ok", false}, {"error", "accessibility_permission_required"}}));

    const auto ended =
        agent.ask({{"v", 1}, {"id", "e"}, {"op", "end"}, {"sessionId", "s1"}, {"reason", "stopped_by_source"}});
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["ok"], true) << ended->dump();
    EXPECT_EQ((*ended)["state"]["phase"], "ended");
    EXPECT_EQ(traceLines("agent control session started"), 1u);

    SocketClient stranger(LUMORRA_CONTROL_SOCKET_CLIENT_PROGRAM, socket);
    ASSERT_TRUE(stranger.connected());
    EXPECT_EQ(stranger.ask({{"v", 1}, {"id", "h"}, {"op", "hello"}}),
              std::optional<nlohmann::json>(nlohmann::json{{"ok", false}, {"error", "peer_rejected"}}));
    EXPECT_EQ(stranger.ask({{"v", 1}, {"id", "h"}, {"op", "hello"}}), std::nullopt) << "the connection was closed";

    const int status = terminate(*child);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket goes with the host";
}

// App control on the method server's own socket: "harness.prepare" opens it for the token's account, the
// bundle's main executable is served (several sessions per connection, other ops refused on the same
// connection), any other program is refused, and "harness.release" closes it.
TEST_F(RemoteHostEndToEndTest, TheMethodServerServesAppControlToTheBundlesOwnProgram) {
    const TestBundle bundle(home.path() / "Lumorra.app");
    ChildProcess::Options options;
    options.home = home.path().string();
    options.environment = {{"DISPLAY", xvfb.display},
                           {"XDG_RUNTIME_DIR", runtimeFolder().string()},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}};
    ChildProcess server(bundle.native().string(), {"--serve"}, options);
    const nlohmann::json prepare{
        {"id", 1},
        {"method", "harness.prepare"},
        {"params",
         {{"token", "h.eyJzdWIiOiJhY2N0LTEifQ.s"},  // "sub": "acct-1"
          {"cloudURL", protocol::RemoteControlPlaneEndpoints::primaryURL()}}}};
    server.write(prepare.dump() + "\n");
    ASSERT_TRUE(server.readLine(kBound)) << "no answer to the preparation";

    const std::filesystem::path socket = home.path() / ".lumorra" / "app-control" / "app-control.sock";
    SocketClient agent(bundle.mainExecutable(), socket);
    ASSERT_TRUE(agent.connected());
    const auto hello = agent.ask({{"v", 1}, {"id", "h"}, {"op", "app_hello"}});
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["ok"], true) << hello->dump();
    EXPECT_EQ((*hello)["multi"], 1);
    EXPECT_EQ(agent.ask({{"v", 1}, {"id", 7}, {"op", "state"}}),
              std::optional<nlohmann::json>(
                  nlohmann::json{{"v", 1}, {"id", 7}, {"ok", false}, {"error", "unsupported_op"}}));
    EXPECT_EQ((*agent.ask({{"v", 1}, {"id", "h2"}, {"op", "app_hello"}}))["ok"], true);
    // The batches answer from their own checks here, where a single-session socket says "bad_request".
    for (const char* op : {"app_capture_many", "app_act_many"}) {
        const auto batch = agent.ask({{"v", 1}, {"id", op}, {"op", op}, {"items", nlohmann::json::array()}});
        ASSERT_TRUE(batch);
        EXPECT_EQ((*batch)["error"], "invalid_batch") << op << " " << batch->dump();
    }

    SocketClient stranger(LUMORRA_CONTROL_SOCKET_CLIENT_PROGRAM, socket);
    ASSERT_TRUE(stranger.connected());
    EXPECT_EQ(stranger.ask({{"v", 1}, {"id", "h"}, {"op", "app_hello"}}),
              std::optional<nlohmann::json>(nlohmann::json{{"ok", false}, {"error", "peer_rejected"}}));

    server.write(R"({"id":2,"method":"harness.release"})" "\n");
    EXPECT_EQ(server.readLine(kBound), std::optional<std::string>(R"({"id":2,"result":null})"));
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(agent.ask({{"v", 1}, {"id", "h3"}, {"op", "app_hello"}}), std::nullopt) << "the connection was closed";
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
}

TEST_F(RemoteHostEndToEndTest, NoIdentityKeepsRetryingAndExitsOnSigterm) {
    ControlPlane plane(true);
    LoopbackFrontDoor front(plane.server.port(), relay.port());
    frontPort = front.port();
    auto child = startHost();
    ASSERT_TRUE(waitFor([&] { return traceLines("remote-host-agent missing identity") >= 3; }))
        << describe(*child);
    const int status = terminate(*child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(traceLines("remote-host-agent start"), 1u);
    EXPECT_EQ(traceLines("remote-lock-agent"), 0u) << "the host names itself";
    const std::string errors = child->readErrorToEnd(5s);
    EXPECT_EQ(occurrences(errors, "remote-host-agent: no enrolled identity: enrol with remote.bootstrap\n"), 1u)
        << "said once, however often the step retries:\n" << errors;
    EXPECT_EQ(socketsLeftBy(child->pid()), 0u);
}

// The lock agent hosts while no app runs and stands back once a process named like the app starts.
TEST_F(RemoteHostEndToEndTest, LockAgentYieldsToAProcessNamedLikeTheAppAndExitsOnSigterm) {
    ControlPlane plane(true, false);
    LoopbackFrontDoor front(plane.server.port(), relay.port());
    frontPort = front.port();
    enrol();
    auto child = startHost("--remote-agent");
    ASSERT_TRUE(waitFor([&] { return plane.presenceCalls() >= 1; })) << describe(*child);
    EXPECT_EQ(traceLines("remote-lock-agent yield to gui"), 0u);

    // A copy of sleep under the app's name: its short name is the app's, its arguments are no agent's.
    const std::filesystem::path app = home.path() / "Lumorra";
    std::filesystem::copy_file("/bin/sleep", app);
    std::filesystem::permissions(app, std::filesystem::perms::owner_all);
    ChildProcess gui(app.string(), {"60"});
    EXPECT_TRUE(waitFor([&] { return traceLines("remote-lock-agent yield to gui") == 1; })) << describe(*child);

    const int status = terminate(*child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(traceLines("remote-lock-agent start"), 1u);
    EXPECT_EQ(traceLines("remote-host-agent start"), 0u);
    const std::string errors = child->readErrorToEnd(5s);
    EXPECT_EQ(occurrences(errors, "remote-lock-agent: waiting for a claim\n"), 1u) << errors;
}

}  // namespace
}  // namespace lumorra::mackit
