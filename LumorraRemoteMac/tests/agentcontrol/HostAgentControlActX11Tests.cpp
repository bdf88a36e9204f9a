// An act over the real control socket, injector, listen tap and display capture of a private X server.

#include "HostAgentControlCoordinatorFixture.h"

#include "LumorraRemoteMac/agentcontrol/HostAgentFrameEncoder.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentInputMark.h"
#include "LumorraRemoteMac/capture/HostDirectDisplayFrame.h"
#include "LumorraRemoteMac/control/HostAgentControlServer.h"
#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"
#include "LumorraRemoteMac/control/HostCodeSignaturePeerVerifier.h"
#include "LumorraRemoteMac/input/HostHumanInputMonitor.h"
#include "LumorraRemoteMac/input/HostInputInjector.h"

#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/input/XInputListenTap.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/XDisplayConnection.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

namespace lumorra::host::agenttest {
namespace {

namespace fs = std::filesystem;
using Writer = std::shared_ptr<HostAgentConnectionWriter>;

// The live capture of one display, as the remote-host agent's frame source will bind it.
class LiveFrames final : public HostAgentFrameSource {
public:
    LiveFrames(std::shared_ptr<HostDirectDisplayFrame> direct, HostAgentFrameEncoder encoder, std::uint32_t display)
        : direct_(std::move(direct)), encoder_(std::move(encoder)), display_(display) {}

    std::vector<HostAgentDisplay> displays() override {
        const auto g = direct_->geometry(display_);
        if (!g) return {};
        return {{.displayId = g->id, .width = g->pixelWidth, .height = g->pixelHeight, .main = true}};
    }
    std::optional<HostDisplayGeometry> geometry(const std::string& displayId) override {
        if (displayId != std::to_string(display_)) return std::nullopt;
        return direct_->geometry(display_);
    }
    HostAgentFrame capture(const std::string& displayId, std::uint64_t epoch, std::int64_t maxEdge,
                           const std::vector<HostRect>& blocked, bool secureInput, std::int64_t now) override {
        if (displayId != std::to_string(display_)) throw HostAgentFrameError(HostAgentFrameFault::displayLost);
        return encoder_.capture(display_, epoch, maxEdge, blocked, secureInput, now);
    }

private:
    std::shared_ptr<HostDirectDisplayFrame> direct_;
    HostAgentFrameEncoder encoder_;
    std::uint32_t display_;
};

// The agent's end of the socket: framed requests out, framed replies in.
class Agent {
public:
    explicit Agent(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
        connected = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~Agent() { ::close(fd_); }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    void send(const json& request) {
        const std::string text = request.dump();
        const Bytes frame = protocol::AgentControlFrameLength::encode(Bytes(text.begin(), text.end()));
        ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    std::optional<json> reply() {
        std::uint8_t chunk[65536];
        for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) received_.insert(received_.end(), chunk, chunk + n);
        if (received_.size() < 4) return std::nullopt;
        const std::size_t length = (std::size_t{received_[0]} << 24) | (std::size_t{received_[1]} << 16) |
                                   (std::size_t{received_[2]} << 8) | received_[3];
        if (received_.size() < 4 + length) return std::nullopt;
        json body = json::parse(received_.begin() + 4, received_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        received_.erase(received_.begin(), received_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        return body;
    }

    bool connected = false;

private:
    int fd_;
    Bytes received_;
};

TEST(HostAgentControlActX11Test, AClickReachesTheWindowAndTheMonitorTakesItForTheAgents) {
    lumorra::testing::XvfbServer server({"-noreset"}, "320x240x24");
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    const lumorra::testing::XDisplayConnection client = lumorra::testing::openXDisplay(server.display);
    ASSERT_TRUE(client);
    Display* d = client.get();
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 30, 200, 150, 0, 0, 0);
    XSelectInput(d, window, ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(d, window);
    XEvent mapped;
    do XWindowEvent(d, window, StructureNotifyMask, &mapped);
    while (mapped.type != MapNotify);

    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    clock.setWall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));

    auto windows = std::make_shared<platform::SystemWindowServer>(
        server.display,
        std::make_shared<lumorra::testing::FixedHostPermissions>(platform::HostPermissionSnapshot{.screenRecording = true}),
        "unix:path=/nonexistent/lumorra-test-bus");
    auto direct = std::make_shared<HostDirectDisplayFrame>(
        windows, std::make_shared<lumorra::testing::FixedRunningApplications>(std::map<std::int64_t, std::string>{}),
        std::string("/opt/lumorra/LumorraNative"));
    auto sink = std::make_shared<platform::XTestInputSink>(server.display, clock);
    FrameCounter counter;
    HostAgentFrameEncoder encoder = HostAgentFrameEncoder::live(direct, windows, sink);
    encoder.counter = &counter;

    // The monitor's tap, with what it reports kept for the test.
    auto tap = std::make_shared<platform::XInputListenTap>(server.display, runtime.mainContext(), clock);
    std::vector<std::pair<std::uint32_t, std::int64_t>> tapped;
    HostHumanInputMonitor::TapFactory factory = [tap, &tapped](std::uint64_t mask, HostHumanInputMonitor::TapHandler handler) {
        auto running = tap->start(mask, [&tapped, handler](std::uint32_t type, platform::InputPoint location,
                                                           std::int64_t userData) {
            tapped.emplace_back(type, userData);
            handler(type, location, userData);
        });
        return running ? std::optional(std::move(running->stop)) : std::nullopt;
    };

    CallLog log;
    HostAgentControlCoordinator::Dependencies deps{
        .cloud = std::make_shared<FakeCloud>(log),
        .frames = std::make_shared<LiveFrames>(direct, encoder, windows->mainDisplayID()),
        .injector = HostInputInjector::agentControl(runtime.workers(), sink, windows, clock),
        .indicator = std::make_shared<FakeIndicator>(log),
        .monitor = HostHumanInputMonitor::create(0.2, factory, clock),
        .signals = std::make_shared<FakeSignals>(),
        .power = std::make_shared<FakePower>(log),
        .permissions = [] { return platform::HostPermissionSnapshot{.screenRecording = true, .accessibility = true}; },
        .remoteAccess = []() -> asio::awaitable<std::string> { co_return "ready"; },
        .humanSessionActive = []() -> asio::awaitable<bool> { co_return false; },
        .clock = [&clock] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count();
        },
        .leaseClock = [&clock] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuous().time_since_epoch()).count();
        },
        .blocking = runtime.blocking(),
    };
    auto coordinator = HostAgentControlCoordinator::create(runtime.workers(), std::move(deps), std::nullopt,
                                                           std::nullopt, clock, std::make_shared<FakeDiag>(log));

    const fs::path path = home.path() / ".lumorra" / "remote-host" / "agent-control.sock";
    auto verifier = std::make_shared<HostCodeSignaturePeerVerifier>(
        HostAgentPeerPolicy::teamId, HostAgentPeerPolicy::identifiers(),
        std::vector<fs::path>{fs::read_symlink("/proc/self/exe")}, std::make_shared<platform::SystemPeerIdentity>(),
        ::getuid());
    HostAgentControlServer::Handler handler = [coordinator](Bytes body, Writer writer) {
        return coordinator->handle(std::move(body), std::move(writer));
    };
    HostAgentControlServer socket(runtime.workers(), path, verifier, handler, clock);
    socket.start();

    Agent agent(path);
    ASSERT_TRUE(agent.connected);
    auto ask = [&](json request) {
        agent.send(request);
        std::optional<json> reply;
        lumorra::testing::pumpUntil(runtime, clock, [&] { return (reply = agent.reply()).has_value(); });
        return reply.value_or(json());
    };

    ASSERT_EQ(ask(localRequest())["ok"], true);
    const json captured = ask(CoordinatorFixture::request("capture"));
    ASSERT_EQ(captured["ok"], true) << captured.dump();
    ASSERT_EQ(captured["frame"]["width"], 320);
    json act = CoordinatorFixture::request("act");
    act["frameId"] = captured["frame"]["frameId"];
    act["epoch"] = captured["frame"]["epoch"];
    act["actions"] = json::array({{{"kind", "click"}, {"x", 100}, {"y", 80}, {"button", "left"}, {"count", 1}}});
    const json acted = ask(act);
    ASSERT_EQ(acted["ok"], true) << acted.dump();
    EXPECT_EQ(acted["applied"], 1);

    // The window gets the press and the release where the frame pixel lies; the tap reports the press
    // with the agent's mark.
    std::vector<std::string> seen;
    auto pressTapped = [&] {
        return std::any_of(tapped.begin(), tapped.end(), [](const auto& t) { return t.first == 1; });
    };
    lumorra::testing::pumpUntil(runtime, clock, [&] {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == ButtonPress || event.type == ButtonRelease) {
                seen.push_back(std::string(event.type == ButtonPress ? "press " : "release ") +
                               std::to_string(event.xbutton.button) + " " + std::to_string(event.xbutton.x) + "," +
                               std::to_string(event.xbutton.y));
            }
        }
        return seen.size() >= 2 && pressTapped();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"press 1 60,50", "release 1 60,50"}));
    ASSERT_FALSE(tapped.empty());
    for (const auto& [type, userData] : tapped) EXPECT_EQ(userData, HostAgentInputMark) << "type " << type;

    const json state = ask(CoordinatorFixture::request("state"));
    EXPECT_EQ(state["state"]["phase"], "active") << "the agent's own click paused nothing";
    EXPECT_EQ(state["state"]["actions"], 1);

    socket.stop();
    clock.runUntilIdle();
}

}  // namespace
}  // namespace lumorra::host::agenttest
