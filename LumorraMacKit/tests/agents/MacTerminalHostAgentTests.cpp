#include "LumorraMacKit/agents/MacTerminalHostAgent.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/runtime/MacRuntime.h"
#include "LumorraMacKit/runtime/MacTerminalHostServices.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraMacKit/testing/remote/LoopbackFrontDoor.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/testing/system/ScriptedScreenLockEvents.h"
#include "LumorraPlatform/testing/system/ScriptedSessionActivityEvents.h"
#include "LumorraPlatform/testing/system/ScriptedSessionEndEvents.h"
#include "LumorraRemoteMac/identity/HostIdentityStore.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"
#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace asio = core::asio;
using namespace std::chrono_literals;
using lumorra::testing::ChildProcess;
using protocol::TerminalJSON;

class HostFailure final : public std::runtime_error {
public:
    HostFailure() : std::runtime_error("the host refused") {}
};

// Records what it is asked and answers with fixed objects.
class RecordingHost final : public MacTerminalHostRuntime {
public:
    std::vector<std::string> calls;
    bool fails = false;

    asio::awaitable<void> start(std::string, std::string, OnState) override { co_return; }
    asio::awaitable<void> close() override { co_return; }
    asio::awaitable<void> enable() override {
        calls.push_back("enable");
        if (fails) throw HostFailure();
        co_return;
    }
    asio::awaitable<TerminalJSON> localList(std::optional<std::string> cursor) override {
        calls.push_back("list " + cursor.value_or("<none>"));
        co_return TerminalJSON(TerminalJSON::Object{{"nextCursor", "c3"}, {"sessions", TerminalJSON::Array{}}});
    }
    asio::awaitable<TerminalJSON> localStop(std::string ptyID, std::string stopID) override {
        calls.push_back("stop " + ptyID + " " + stopID);
        co_return TerminalJSON(TerminalJSON::Object{{"stopGeneration", 2.5}});
    }
    asio::awaitable<TerminalJSON> stopAll() override {
        calls.push_back("stopAll");
        co_return TerminalJSON(TerminalJSON::Object{{"receipts", TerminalJSON::Array{}}});
    }
    asio::awaitable<void> invalidateOSObservation() override {
        calls.push_back("invalidate");
        co_return;
    }
    asio::awaitable<void> setSleeping(bool sleeping) override {
        calls.push_back(sleeping ? "sleeping" : "awake");
        co_return;
    }
};

// What one method call gives: its result's JSON text, the NativeFailure code, or "thrown".
std::string callMethod(const NativeMethodTable& table, const std::string& method, const std::string& params) {
    asio::io_context context;
    auto found = table.find(method);
    if (found == table.end()) return "no method";
    const std::optional<TerminalJSON> value = protocol::TerminalWireCodec::strictJSON(params);
    if (!value) return "bad params";
    auto future = asio::co_spawn(context, found->second(*value, NativeEvents{}), asio::use_future);
    context.run();
    try {
        return future.get().toJson().dump();
    } catch (const NativeFailure& failure) {
        return failure.code();
    } catch (const HostFailure&) {
        return "thrown";
    }
}

TEST(MacTerminalHostAgent, TheMethodsCheckTheirParametersThenAskTheHost) {
    const std::string invalid(MacTerminalHostAgent::invalidRequest);
    const std::string notReady(MacTerminalHostAgent::notReady);
    const struct {
        std::string method;
        std::string params;
        bool started;
        std::string outcome;
        std::string call;  // empty: the host is asked nothing
    } cases[] = {
        {"terminal.host.enable", "{}", false, notReady, ""},
        {"terminal.host.enable", R"({"x":1})", false, invalid, ""},
        {"terminal.host.enable", "[]", true, invalid, ""},
        {"terminal.host.enable", "{}", true, "null", "enable"},
        {"terminal.host.enable", R"({"x":1})", true, invalid, ""},
        {"terminal.host.list", "{}", false, notReady, ""},
        {"terminal.host.list", R"({"cursor":3})", false, invalid, ""},
        {"terminal.host.list", "{}", true, R"({"nextCursor":"c3","sessions":[]})", "list <none>"},
        {"terminal.host.list", R"({"cursor":"c2"})", true, R"({"nextCursor":"c3","sessions":[]})", "list c2"},
        {"terminal.host.list", R"({"cursor":3})", true, invalid, ""},
        {"terminal.host.list", R"({"cursor":"c2","limit":5})", true, invalid, ""},
        {"terminal.host.list", R"({"limit":5})", true, invalid, ""},
        // A stop before the start is refused as invalid, not as not ready.
        {"terminal.host.stop", R"({"ptyId":"p1","stopId":"s1"})", false, invalid, ""},
        {"terminal.host.stop", R"({"ptyId":"p1","stopId":"s1"})", true, R"({"stopGeneration":2.5})", "stop p1 s1"},
        {"terminal.host.stop", R"({"ptyId":"p1"})", true, invalid, ""},
        {"terminal.host.stop", R"({"ptyId":"p1","stopId":"s1","x":0})", true, invalid, ""},
        {"terminal.host.stop", R"({"ptyId":1,"stopId":"s1"})", true, invalid, ""},
        {"terminal.host.stop", R"({"ptyId":"p1","stopId":null})", true, invalid, ""},
        {"terminal.host.stopAll", "{}", false, notReady, ""},
        {"terminal.host.stopAll", R"({"x":1})", false, invalid, ""},
        {"terminal.host.stopAll", "{}", true, R"({"receipts":[]})", "stopAll"},
        {"terminal.host.stopAll", R"({"all":true})", true, invalid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.params + (c.started ? " started" : " not started"));
        const auto host = std::make_shared<RecordingHost>();
        const std::shared_ptr<MacTerminalHostRuntime> started = c.started ? host : nullptr;
        const NativeMethodTable table = MacTerminalHostAgent::handlers([started] { return started; });
        EXPECT_EQ(callMethod(table, c.method, c.params), c.outcome);
        EXPECT_EQ(host->calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

TEST(MacTerminalHostAgent, TheHostsErrorsPassThroughUnchanged) {
    const auto host = std::make_shared<RecordingHost>();
    host->fails = true;
    const NativeMethodTable table = MacTerminalHostAgent::handlers([host] { return host; });
    EXPECT_EQ(callMethod(table, "terminal.host.enable", "{}"), "thrown");
}

TEST(MacTerminalHostAgent, ConsoleNoticesReachOnlyAStartedHost) {
    asio::io_context context;
    lumorra::testing::ScriptedScreenLockEvents screenLock;
    lumorra::testing::ScriptedSessionEndEvents sessionEnd;
    lumorra::testing::ScriptedSessionActivityEvents activity;
    std::shared_ptr<MacTerminalHostRuntime> current;
    MacTerminalHostAgent::installObservationInvalidation({screenLock, sessionEnd, activity}, context.get_executor(),
                                                         [&current] { return current; });
    const auto host = std::make_shared<RecordingHost>();

    // Before the start returned there is no host to tell.
    screenLock.announce(platform::ScreenLockEvent::locked);
    activity.announce(platform::SessionActivityEvent::willSleep);
    context.run();
    EXPECT_TRUE(host->calls.empty());

    current = host;
    const struct {
        std::function<void()> announce;
        std::string call;
    } cases[] = {
        {[&] { screenLock.announce(platform::ScreenLockEvent::locked); }, "invalidate"},
        {[&] { screenLock.announce(platform::ScreenLockEvent::unlocked); }, "invalidate"},
        {[&] { sessionEnd.announce(platform::SessionEndEvent::sessionResigned); }, "invalidate"},
        {[&] { sessionEnd.announce(platform::SessionEndEvent::screensaverStarted); }, ""},
        {[&] { activity.announce(platform::SessionActivityEvent::becameActive); }, "invalidate"},
        {[&] { activity.announce(platform::SessionActivityEvent::willSleep); }, "sleeping"},
        {[&] { activity.announce(platform::SessionActivityEvent::didWake); }, "awake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        host->calls.clear();
        c.announce();
        context.restart();
        context.run();
        EXPECT_EQ(host->calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

TEST(MacTerminalHostAgent, TheStateEventIsOneLine) {
    EXPECT_EQ(MacTerminalHostAgent::stateLine("ready"), "{\"data\":{\"state\":\"ready\"},\"event\":\"terminal.host.state\"}\n");
}

// The test's own cache folder, whose GStreamer plugin registry is already built: a child given it
// does not scan every plugin again for its temporary home.
std::string sharedCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache) return cache;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.cache";
}

// The mode as the UI shell runs it: a temporary home, a pipe as descriptor 3.
class MacTerminalHostProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(runtimeFolder());
        std::filesystem::permissions(runtimeFolder(), std::filesystem::perms::owner_all);
        std::filesystem::create_directories(temporaryFolder());
    }

    std::filesystem::path runtimeFolder() const { return home.path() / "run"; }
    std::filesystem::path temporaryFolder() const { return home.path() / "tmp"; }
    platform::PlatformPaths hostPaths() const {
        return platform::PlatformPaths(home.path(), "/var/tmp/Lumorra", temporaryFolder(), runtimeFolder());
    }

    // `bootstrap` on descriptor 3, which then ends.
    std::unique_ptr<ChildProcess> start(const std::string& bootstrap,
                                        const std::string& controlPlane = "http://127.0.0.1:9") {
        int fds[2];
        // Close-on-exec: the child must hold only the read end, as descriptor 3.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ChildProcess::Options options;
        options.home = home.path().string();
        options.descriptor3 = fds[0];
        options.environment = {{"XDG_RUNTIME_DIR", runtimeFolder().string()},
                               {"TMPDIR", temporaryFolder().string()},
                               {"XDG_CACHE_HOME", sharedCacheFolder()},
                               // Nothing may reach a real control plane.
                               {"LUMORRA_CONTROL_PLANE_BASE_URL", controlPlane}};
        auto child = std::make_unique<ChildProcess>(LUMORRA_NATIVE_PROGRAM, std::vector<std::string>{"--terminal-host"},
                                                    options);
        ::close(fds[0]);
        EXPECT_EQ(::write(fds[1], bootstrap.data(), bootstrap.size()), static_cast<ssize_t>(bootstrap.size()));
        ::close(fds[1]);
        return child;
    }

    // The identity and a credential of `hostID` for the account `accountID`, as enrolment leaves them.
    void enrol(const std::string& accountID, const std::string& hostID) {
        core::Runtime runtime(1, 1);
        auto store = MacRuntime::makeIdentityStore(hostPaths(), runtime.workers());
        auto enrolling = [](std::shared_ptr<host::HostIdentityStore> identity, std::string hash,
                            std::string host) -> asio::awaitable<void> {
            const auto context = co_await identity->activateAccount(std::move(hash));
            co_await identity->loadOrCreate(context);
            host::HostCredential credential{std::move(host), 1, "Test Host"};
            co_await identity->bindCredential(std::move(credential), context);
        };
        auto future = asio::co_spawn(runtime.workers(),
                                     enrolling(store, host::HostMachineIdentity::hashOf(accountID), hostID),
                                     asio::use_future);
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        future.get();
    }

    lumorra::testing::TemporaryHome home;
};

std::string bootstrapOf(const std::string& accountID, const std::string& hostID, const std::string& socketPath,
                        const std::string& nonce) {
    return R"({"accountId":")" + accountID + R"(","hostId":")" + hostID + R"(","managerNonce":")" + nonce +
           R"(","managerSocketPath":")" + socketPath + R"("})";
}

const std::string kNonce(64, 'a');
const std::string kHostID = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";
const std::string kFailed = R"({"data":{"state":"failed"},"event":"terminal.host.state"})";
const std::string kClosed = R"({"data":{"state":"closed"},"event":"terminal.host.state"})" "\n";

TEST_F(MacTerminalHostProcessTest, ABadBootstrapEndsWithNothingWrittenAndAStartThatFailsSaysSo) {
    enrol("account-1", kHostID);
    const std::string valid = bootstrapOf("account-1", "host-1", "/nowhere/manager.sock", kNonce);
    const struct {
        std::string name;
        std::string bootstrap;
        std::vector<std::string> lines;
        int status;
    } cases[] = {
        // Accepted bootstraps fail later. The credential is of another host: nothing was built to close.
        {"8,192 bytes", valid + std::string(8192 - valid.size(), ' '), {kFailed}, 1},
        // The host was built and its start refused the nonce: its close goes untold, the failure is the end.
        {"an empty nonce", bootstrapOf("account-1", kHostID, "/nowhere/manager.sock", ""), {kFailed}, 1},
        {"8,193 bytes", valid + std::string(8193 - valid.size(), ' '), {}, 64},
        {"a fifth key", valid.substr(0, valid.size() - 1) + R"(,"extra":"x"})", {}, 64},
        {"a missing key", R"({"accountId":"a","hostId":"h","managerSocketPath":"/s"})", {}, 64},
        {"a numeric host id", R"({"accountId":"a","hostId":7,"managerNonce":"n","managerSocketPath":"/s"})", {}, 64},
        {"invalid JSON", R"({"accountId":"a",)", {}, 64},
        {"an array", "[]", {}, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = start(c.bootstrap);
        // Standard input stays open: its end would close the mode in an orderly way instead.
        std::vector<std::string> lines;
        while (const std::optional<std::string> line = child->readLine()) lines.push_back(*line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(child->readErrorToEnd(), "");
        EXPECT_EQ(child->wait(), c.status);
    }
}

// A terminal manager that takes the host's connection and never answers it.
class SilentManager {
public:
    explicit SilentManager(const std::filesystem::path& folder) : path_(folder / "manager.sock") {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path_.string();
        EXPECT_LT(text.size(), sizeof(address.sun_path));
        text.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::chmod(text.c_str(), 0600), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
    }
    ~SilentManager() {
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    SilentManager(const SilentManager&) = delete;
    SilentManager& operator=(const SilentManager&) = delete;

    const std::filesystem::path& path() const { return path_; }
    int connection() const { return connection_; }

    bool accept() {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 30'000) != 1) return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    // Reads what the host sends until it ends the connection.
    bool connectionEnds() {
        char buffer[4096];
        for (;;) {
            pollfd ready{connection_, POLLIN, 0};
            if (::poll(&ready, 1, 30'000) != 1) return false;
            const ssize_t got = ::read(connection_, buffer, sizeof buffer);
            if (got <= 0) return true;
        }
    }

private:
    std::filesystem::path path_;
    int listener_ = -1;
    int connection_ = -1;
};

std::string request(int id, const std::string& method, const std::string& params) {
    return R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}\n";
}

TEST_F(MacTerminalHostProcessTest, WhileTheHostStartsRequestsAreRefusedAndTheEndOfInputClosesIt) {
    enrol("account-1", kHostID);
    SilentManager manager(home.path() / "manager");
    auto child = start(bootstrapOf("account-1", kHostID, manager.path().string(), kNonce));
    // The start now waits for the manager's answer to its hello.
    ASSERT_TRUE(manager.accept());
    ASSERT_TRUE(child->write(request(1, "terminal.host.stop", R"({"ptyId":"p","stopId":"s"})") +
                             request(2, "terminal.host.list", "{}") + request(3, "terminal.host.enable", "{}") +
                             request(4, "terminal.host.stopAll", "{}") + request(5, "terminal.host.restart", "{}") +
                             R"({"extra":1,"id":6,"method":"terminal.host.list","params":{}})" "\n" +
                             request(7, "terminal.host.list", R"({"cursor":1})")));
    std::vector<std::string> replies;
    for (int i = 0; i < 6; ++i) {
        const std::optional<std::string> line = child->readLine();
        ASSERT_TRUE(line) << i;
        replies.push_back(*line);
    }
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{
                           R"({"error":"native_method_unknown","id":5})",
                           R"({"error":"terminal_host_not_ready","id":2})",
                           R"({"error":"terminal_host_not_ready","id":3})",
                           R"({"error":"terminal_host_not_ready","id":4})",
                           R"({"error":"terminal_invalid_request","id":1})",
                           R"({"error":"terminal_invalid_request","id":7})",
                       }));
    child->closeInput();
    // The half-started host is closed: the manager's connection ends, and so does the process.
    EXPECT_TRUE(manager.connectionEnds());
    EXPECT_EQ(child->readOutputToEnd(), kClosed);
    EXPECT_EQ(child->readErrorToEnd(), "");
    EXPECT_EQ(child->wait(), 0);
}

// A terminal manager that completes the hello and answers every request, recording the kinds asked.
class AnsweringManager {
public:
    AnsweringManager(const std::filesystem::path& folder, std::string accountID, std::string hostID)
        : listener_(folder), accountID_(std::move(accountID)), hostID_(std::move(hostID)) {}
    ~AnsweringManager() {
        if (thread_.joinable()) thread_.join();
    }
    AnsweringManager(const AnsweringManager&) = delete;
    AnsweringManager& operator=(const AnsweringManager&) = delete;

    const std::filesystem::path& path() const { return listener_.path(); }
    // Serves one connection on a thread of its own until the host ends it.
    void serve() {
        thread_ = std::thread([this] {
            if (!listener_.accept()) return;
            serveConnection();
        });
    }
    bool waitForEnd() {
        if (thread_.joinable()) thread_.join();
        return ended_;
    }
    std::vector<nlohmann::json> requests() const {
        std::scoped_lock lock(mutex_);
        return requests_;
    }
    // The requests of `kind`, in order.
    std::vector<nlohmann::json> requestsOf(const std::string& kind) const {
        std::vector<nlohmann::json> found;
        for (const auto& message : requests()) {
            if (message.value("kind", "") == kind) found.push_back(message);
        }
        return found;
    }
    // An event of the manager's own; call once a request has come.
    void sendEvent(const nlohmann::json& event) { send(listener_.connection(), event); }

private:
    bool readFully(int fd, char* into, std::size_t size) {
        while (size > 0) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 30'000) != 1) return false;
            const ssize_t got = ::read(fd, into, size);
            if (got <= 0) return false;
            into += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // An answer to a message the host sent without waiting for one (its last before it closes) may find
    // the connection gone: only then is a failed write no fault.
    void reply(int fd, const nlohmann::json& message) { send(fd, message, true); }
    void send(int fd, const nlohmann::json& message, bool peerMayHaveGone = false) {
        const std::string body = message.dump();
        const auto size = static_cast<std::uint32_t>(body.size());
        const unsigned char prefix[4] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                                         static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
        std::string frame(reinterpret_cast<const char*>(prefix), 4);
        frame += body;
        std::scoped_lock lock(writing_);  // answers and events from two threads
        const ssize_t wrote = ::write(fd, frame.data(), frame.size());
        if (wrote < 0 && peerMayHaveGone && (errno == EPIPE || errno == ECONNRESET)) return;
        EXPECT_EQ(wrote, static_cast<ssize_t>(frame.size())) << std::strerror(errno);
    }
    void serveConnection() {
        const int fd = listener_.connection();
        for (bool hello = true;; hello = false) {
            unsigned char prefix[4];
            if (!readFully(fd, reinterpret_cast<char*>(prefix), 4)) break;
            const std::uint32_t size = (std::uint32_t(prefix[0]) << 24) | (std::uint32_t(prefix[1]) << 16) |
                                       (std::uint32_t(prefix[2]) << 8) | std::uint32_t(prefix[3]);
            std::string body(size, '\0');
            if (!readFully(fd, body.data(), size)) break;
            const nlohmann::json message = nlohmann::json::parse(body);
            if (hello) {
                send(fd, {{"type", "ready"}});
                continue;
            }
            {
                std::scoped_lock lock(mutex_);
                requests_.push_back(message);
            }
            nlohmann::json answer = {{"requestId", message.value("requestId", "")}};
            const std::string kind = message.value("kind", "");
            if (kind == "identity") {
                answer["identity"] = {{"accountId", accountID_}, {"hostId", hostID_}, {"managerEpoch", "epoch-1"}};
            } else if (kind == "policy") {
                answer["stopReceipts"] = nlohmann::json::array();
            } else if (kind == "localList") {
                answer["sessions"] = nlohmann::json::array();
                answer["total"] = 2;
            }
            reply(fd, answer);
        }
        ended_ = true;
    }

    SilentManager listener_;
    const std::string accountID_;
    const std::string hostID_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> requests_;
    std::mutex writing_;
};

// The control plane's terminal policy for the manager's epoch.
nlohmann::json terminalPolicy(std::int64_t wallNow) {
    return {{"purpose", "terminal"},        {"policyValidUntil", wallNow},   {"managerEpoch", "epoch-1"},
            {"policyVersion", "7"},         {"stopGeneration", "2"},         {"enabled", true},
            {"accessAllowed", true},        {"newSessionsAllowed", true},    {"pendingStops", nlohmann::json::array()}};
}

std::int64_t wallMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

lumorra::testing::ScriptedResponse jsonAnswer(const nlohmann::json& body) {
    lumorra::testing::ScriptedResponse response;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = body.dump();
    return response;
}

TEST_F(MacTerminalHostProcessTest, AReadyHostAnswersWithTheManagersWordsAndClosesAtTheEnd) {
    enrol("account-1", kHostID);
    const std::int64_t wallNow = wallMilliseconds();
    lumorra::testing::LoopbackHttpServer controlPlane;
    controlPlane.setResponder([wallNow](const lumorra::testing::RecordedRequest& request) {
        using host::TerminalHostControlPlane;
        if (request.target == TerminalHostControlPlane::authStartPath) {
            return jsonAnswer({{"id", "0123456789abcdef"}, {"challenge", "c"}, {"expiresAt", wallNow + 86'400'000}});
        }
        if (request.target == TerminalHostControlPlane::policyPath) return jsonAnswer({{"policy", terminalPolicy(wallNow)}});
        return jsonAnswer(nlohmann::json::object());
    });
    AnsweringManager manager(home.path() / "manager", "account-1", kHostID);
    manager.serve();
    auto child = start(bootstrapOf("account-1", kHostID, manager.path().string(), kNonce),
                       "http://127.0.0.1:" + std::to_string(controlPlane.port()));
    ASSERT_EQ(child->readLine(), R"({"data":{"state":"ready"},"event":"terminal.host.state"})");

    // Ask until the host answers (the first request already is: see TheFirstRequestAfterReadyIsAnsweredByTheHost).
    nlohmann::json listed;
    for (int id = 1; id <= 1000 && listed.is_null(); ++id) {
        ASSERT_TRUE(child->write(request(id, "terminal.host.list", "{}")));
        const std::optional<std::string> line = child->readLine();
        ASSERT_TRUE(line);
        const nlohmann::json reply = nlohmann::json::parse(*line);
        if (reply.contains("result")) {
            listed = reply["result"];
        } else {
            ASSERT_EQ(reply, (nlohmann::json{{"error", "terminal_host_not_ready"}, {"id", id}}));
        }
    }
    EXPECT_EQ(listed["sessions"], nlohmann::json::array());
    EXPECT_EQ(listed["total"], 2);

    ASSERT_TRUE(child->write(request(2001, "terminal.host.list", R"({"cursor":1})") +
                             request(2002, "terminal.host.list", R"({"cursor":"c","x":true})")));
    std::vector<std::string> replies;
    for (int i = 0; i < 2; ++i) {
        const std::optional<std::string> line = child->readLine();
        ASSERT_TRUE(line) << i;
        replies.push_back(*line);
    }
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"error":"terminal_invalid_request","id":2001})",
                                                 R"({"error":"terminal_invalid_request","id":2002})"}));
    // The lists the manager was asked for carry no cursor.
    bool asked = false;
    for (const auto& message : manager.requests()) {
        if (message.value("kind", "") != "localList") continue;
        asked = true;
        EXPECT_FALSE(message.contains("cursor"));
    }
    EXPECT_TRUE(asked);

    child->closeInput();
    EXPECT_TRUE(manager.waitForEnd());
    EXPECT_EQ(child->readOutputToEnd(), kClosed);
    EXPECT_EQ(child->readErrorToEnd(), "");
    EXPECT_EQ(child->wait(), 0);
}

// "ready" goes out once the host is in its slot: the request the shell sends as soon as it reads it is
// answered by the host, never with "terminal_host_not_ready".
TEST_F(MacTerminalHostProcessTest, TheFirstRequestAfterReadyIsAnsweredByTheHost) {
    enrol("account-1", kHostID);
    const std::int64_t wallNow = wallMilliseconds();
    lumorra::testing::LoopbackHttpServer controlPlane;
    controlPlane.setResponder([wallNow](const lumorra::testing::RecordedRequest& request) {
        using host::TerminalHostControlPlane;
        if (request.target == TerminalHostControlPlane::authStartPath) {
            return jsonAnswer({{"id", "0123456789abcdef"}, {"challenge", "c"}, {"expiresAt", wallNow + 86'400'000}});
        }
        if (request.target == TerminalHostControlPlane::policyPath) return jsonAnswer({{"policy", terminalPolicy(wallNow)}});
        return jsonAnswer(nlohmann::json::object());
    });
    AnsweringManager manager(home.path() / "manager", "account-1", kHostID);
    manager.serve();
    auto child = start(bootstrapOf("account-1", kHostID, manager.path().string(), kNonce),
                       "http://127.0.0.1:" + std::to_string(controlPlane.port()));
    ASSERT_EQ(child->readLine(), R"({"data":{"state":"ready"},"event":"terminal.host.state"})");
    ASSERT_TRUE(child->write(request(1, "terminal.host.list", "{}")));
    const std::optional<std::string> reply = child->readLine();
    ASSERT_TRUE(reply);
    const nlohmann::json answer = nlohmann::json::parse(*reply);
    ASSERT_TRUE(answer.contains("result")) << *reply;
    EXPECT_EQ(answer["result"]["total"], 2);
    child->closeInput();
    EXPECT_TRUE(manager.waitForEnd());
    EXPECT_EQ(child->readOutputToEnd(), kClosed);
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(MacTerminalHostProcessTest, ALineThatIsNotStrictJSONOrTooLongEndsTheInput) {
    enrol("account-1", kHostID);
    const std::string padded = R"({"id":1,"method":"terminal.host.list","params":{"cursor":")";
    const std::string tail = R"("}})";
    const struct {
        std::string name;
        std::string line;
        bool answered;
    } cases[] = {
        {"65,536 bytes", padded + std::string(65536 - padded.size() - tail.size(), 'c') + tail, true},
        {"65,537 bytes", padded + std::string(65537 - padded.size() - tail.size(), 'c') + tail, false},
        {"not JSON", "{\"id\":1,", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SilentManager manager(home.path() / ("manager-" + std::to_string(c.line.size())));
        auto child = start(bootstrapOf("account-1", kHostID, manager.path().string(), kNonce));
        ASSERT_TRUE(manager.accept());
        ASSERT_TRUE(child->write(c.line + "\n"));
        if (c.answered) {
            EXPECT_EQ(child->readLine(), R"({"error":"terminal_host_not_ready","id":1})");
            child->closeInput();
        }
        // Otherwise the line itself ended the input, with standard input still open.
        EXPECT_TRUE(manager.connectionEnds());
        EXPECT_EQ(child->readOutputToEnd(), kClosed);
        EXPECT_EQ(child->wait(), 0);
    }
}


// Another program on the loopback SSDP port, the fixed one of the ICE library's UPnP helper, which warns
// on standard error when it cannot bind it: held while this lives if it is free (if it is not, another
// program holds it already).
class HeldSsdpPort {
public:
    static constexpr std::uint16_t kPort = 1900;

    HeldSsdpPort() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HeldSsdpPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldSsdpPort(const HeldSsdpPort&) = delete;
    HeldSsdpPort& operator=(const HeldSsdpPort&) = delete;

private:
    int fd_;
};

// The UI shell between the signalling relay and a `LumorraNative --serve` controller: the host's offer
// and candidates become "terminal.controller.description" and "candidate" requests, the controller's
// answer and candidate events go back to the relay.
class ControllerShell {
public:
    static constexpr std::chrono::seconds kBound{60};  // a hung peer fails instead of hanging

    ControllerShell(const std::filesystem::path& home, std::uint16_t frontPort, std::string transportID)
        : transportID_(std::move(transportID)), server_(LUMORRA_NATIVE_PROGRAM, {"--serve"}, options(home)) {
        core::WebSocketRequest request;
        request.url = "ws://127.0.0.1:" + std::to_string(frontPort) + "/api/v1/remote/signal?sessionId=" +
                      transportID_ + "&role=controller&generation=" + transportID_;
        socket_ = run(sockets_.connect(std::move(request)));
        auto ended = std::make_shared<std::promise<void>>();
        readerEnded_ = ended->get_future();
        asio::co_spawn(pool_, readSignals(socket_, inbox_), [ended](std::exception_ptr) { ended->set_value(); });
    }
    ~ControllerShell() {
        try {
            run(socket_->close(1000));
        } catch (const std::exception&) {
        }
        if (readerEnded_.valid()) readerEnded_.wait_for(kBound);
        socket_.reset();
        pool_.join();
    }
    ControllerShell(const ControllerShell&) = delete;
    ControllerShell& operator=(const ControllerShell&) = delete;

    lumorra::testing::ChildProcess& server() { return server_; }

    // "terminal.controller.start"'s reply. Signals wait for it: a description sent while the start still
    // runs would find no connection to take it.
    nlohmann::json start(nlohmann::json params) {
        nlohmann::json reply = request("terminal.controller.start", std::move(params));
        carrying_ = true;
        return reply;
    }

    // The reply to one request; {"error":"no reply"} past the bound.
    nlohmann::json request(const std::string& method, nlohmann::json params) {
        const int id = send(method, std::move(params));
        while (!replies_.contains(id)) {
            if (!pump()) return nlohmann::json{{"error", "no reply"}};
        }
        return replies_.at(id);
    }
    bool until(const std::function<bool()>& done) {
        while (!done()) {
            if (!pump()) return false;
        }
        return true;
    }
    // The first event of that name so far.
    std::optional<nlohmann::json> event(const std::string& name) const {
        for (const auto& [seen, data] : events_) {
            if (seen == name) return data;
        }
        return std::nullopt;
    }
    // The events so far, for a failure's message.
    std::string seen() const {
        std::string text;
        for (const auto& entry : events_) text += entry.first + " " + entry.second.dump() + "\n";
        if (replies_.contains(answerID_)) text += "the answer's reply: " + replies_.at(answerID_).dump() + "\n";
        return text;
    }

private:
    struct Inbox {
        std::mutex mutex;
        std::deque<protocol::RemoteSignalMessage> signals;
    };

    static ChildProcess::Options options(const std::filesystem::path& home) {
        ChildProcess::Options options;
        options.home = home.string();
        options.environment = {{"XDG_RUNTIME_DIR", (home / "run").string()},
                               {"TMPDIR", (home / "tmp").string()},
                               {"XDG_CACHE_HOME", sharedCacheFolder()}};
        return options;
    }

    template <class T>
    T run(asio::awaitable<T> operation) {
        auto future = asio::co_spawn(pool_, std::move(operation), asio::use_future);
        if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("hung");
        return future.get();
    }

    // What the relay passes on from the host; anything else it sends (receipts) is dropped.
    static asio::awaitable<void> readSignals(std::shared_ptr<core::WebSocketConnection> socket,
                                             std::shared_ptr<Inbox> inbox) {
        for (;;) {
            core::WebSocketMessage message;
            try {
                message = co_await socket->receive();
            } catch (const std::exception&) {
                co_return;
            }
            std::vector<std::uint8_t> bytes;
            if (const auto* text = std::get_if<std::string>(&message)) {
                bytes.assign(text->begin(), text->end());
            } else {
                bytes = std::get<std::vector<std::uint8_t>>(message);
            }
            try {
                protocol::RemoteSignalMessage decoded = protocol::RemoteSignalCodec::decode(bytes);
                std::scoped_lock lock(inbox->mutex);
                inbox->signals.push_back(std::move(decoded));
            } catch (const std::exception&) {
            }
        }
    }

    void signal(const protocol::RemoteSignalMessage& message) {
        const std::vector<std::uint8_t> bytes = protocol::RemoteSignalCodec::encode(message);
        run(socket_->send(core::WebSocketMessage(std::string(bytes.begin(), bytes.end()))));
    }

    int send(const std::string& method, nlohmann::json params) {
        const int id = ++lastID_;
        EXPECT_TRUE(server_.write(nlohmann::json{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n"));
        return id;
    }

    void hostCandidate(const protocol::RemoteICECandidate& candidate) {
        send("terminal.controller.candidate", {{"transportId", transportID_}, {"candidate", candidate.toJson()}});
    }

    // Carries what arrived either way, then reads one line of the controller (or none within a short
    // step); false past the bound. Candidates either way wait until both sides hold both descriptions.
    bool pump() {
        if (std::chrono::steady_clock::now() > deadline_) return false;
        std::deque<protocol::RemoteSignalMessage> arrived;
        if (carrying_) {
            std::scoped_lock lock(inbox_->mutex);
            arrived.swap(inbox_->signals);
        }
        for (const auto& message : arrived) {
            if (const auto* offer = std::get_if<protocol::RemoteSignalMessage::Description>(&message.value)) {
                answerID_ = send("terminal.controller.description",
                                 {{"transportId", transportID_}, {"description", offer->description.toJson()}});
            } else if (const auto* candidate = std::get_if<protocol::RemoteSignalMessage::Candidate>(&message.value)) {
                if (answered_) {
                    hostCandidate(candidate->candidate);
                } else {
                    heldForController_.push_back(candidate->candidate);
                }
            }
        }
        const std::optional<std::string> line = server_.readLine(std::chrono::milliseconds(100));
        if (!line) return true;
        const nlohmann::json message = nlohmann::json::parse(*line);
        if (message.contains("id")) {
            const int id = message.at("id").get<int>();
            replies_[id] = message;
            if (id == answerID_ && message.contains("result")) {
                signal({protocol::RemoteSignalMessage::Description{
                    protocol::RemoteSessionDescription::fromJson(core::JsonReader(message.at("result")))}});
                answered_ = true;
                for (const auto& candidate : heldForController_) hostCandidate(candidate);
                for (const auto& candidate : heldForHost_) signal({protocol::RemoteSignalMessage::Candidate{candidate}});
                heldForController_.clear();
                heldForHost_.clear();
            }
            return true;
        }
        const std::string name = message.at("event").get<std::string>();
        if (name == "terminal.controller.candidate") {
            const auto candidate =
                protocol::RemoteICECandidate::fromJson(core::JsonReader(message.at("data").at("candidate")));
            if (answered_) {
                signal({protocol::RemoteSignalMessage::Candidate{candidate}});
            } else {
                heldForHost_.push_back(candidate);
            }
        } else {
            events_.emplace_back(name, message.at("data"));
        }
        return true;
    }

    const std::string transportID_;
    boost::asio::thread_pool pool_{2};
    core::WebSocketClient sockets_{core::WebSocketClient::Options{}};
    std::shared_ptr<core::WebSocketConnection> socket_;
    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    std::future<void> readerEnded_;
    ChildProcess server_;
    std::map<int, nlohmann::json> replies_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    int lastID_ = 0;
    int answerID_ = 0;
    bool carrying_ = false;
    bool answered_ = false;
    std::vector<protocol::RemoteICECandidate> heldForController_;
    std::vector<protocol::RemoteICECandidate> heldForHost_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + kBound;
};

const std::string kTransportID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string kControllerID = "controller-1";

// A frame of the admitted session, as controller and manager address it.
protocol::TerminalFrame sessionFrame(const std::string& type, TerminalJSON::Object fields, const std::string& payload) {
    TerminalJSON::Object header{{"v", TerminalJSON(1)},
                                {"requestId", TerminalJSON("req-1")},
                                {"transportId", TerminalJSON(kTransportID)},
                                {"hostId", TerminalJSON(kHostID)},
                                {"managerEpoch", TerminalJSON("epoch-1")},
                                {"policyVersion", TerminalJSON("7")},
                                {"stopGeneration", TerminalJSON("2")},
                                {"type", TerminalJSON(type)}};
    for (auto& [key, value] : fields) header.insert_or_assign(key, std::move(value));
    return protocol::TerminalFrame{std::move(header), std::vector<std::uint8_t>(payload.begin(), payload.end())};
}

bool isNullResult(const nlohmann::json& reply) { return reply.contains("result") && reply.at("result").is_null(); }

// The host and a `--serve` controller over one front door (control plane and relay on one port): the
// host claims the session, the controller is admitted with its ticket, a keystroke reaches the manager
// and the manager's output reaches the controller, each byte for byte; the controller's close ends the
// session at the manager.
TEST_F(MacTerminalHostProcessTest, AControllerIsAdmittedThroughAClaimedSessionAndFramesCrossBothWays) {
    // The peers run their ICE agents without UPnP: nothing of theirs minds another program on its port.
    const HeldSsdpPort ssdp;
    enrol("account-1", kHostID);
    const std::int64_t wallNow = wallMilliseconds();
    std::atomic<bool> claimed{false};
    lumorra::testing::LoopbackHttpServer controlPlane;
    controlPlane.setResponder([wallNow, &claimed](const lumorra::testing::RecordedRequest& request) {
        using host::TerminalHostControlPlane;
        if (request.target == TerminalHostControlPlane::authStartPath) {
            return jsonAnswer({{"id", "0123456789abcdef"}, {"challenge", "c"}, {"expiresAt", wallNow + 86'400'000}});
        }
        if (request.target == TerminalHostControlPlane::policyPath) return jsonAnswer({{"policy", terminalPolicy(wallNow)}});
        // One session to claim; every later claim finds none.
        if (request.target == TerminalHostControlPlane::claimPath && !claimed.exchange(true)) {
            return jsonAnswer({{"session",
                                {{"id", kTransportID},
                                 {"hostId", kHostID},
                                 {"scopes", {"terminal"}},
                                 {"controllerDeviceId", kControllerID}}},
                               {"signalToken", "signal-token-1"},
                               {"iceServers", nlohmann::json::array()}});
        }
        if (request.target == TerminalHostControlPlane::consumePath) {
            return jsonAnswer({{"session",
                                {{"id", kTransportID},
                                 {"hostId", kHostID},
                                 {"userId", "account-1"},
                                 {"controllerDeviceId", kControllerID},
                                 {"purpose", "terminal"},
                                 {"state", "signaling"},
                                 {"scopes", {"terminal"}}}},
                               {"policy", terminalPolicy(wallNow)}});
        }
        return jsonAnswer(nlohmann::json::object());
    });
    lumorra::testing::LoopbackWebSocketServer::Options relayOptions;
    relayOptions.relay = true;
    lumorra::testing::LoopbackWebSocketServer relay(relayOptions);
    loopback::LoopbackFrontDoor front(controlPlane.port(), relay.port());
    AnsweringManager manager(home.path() / "manager", "account-1", kHostID);
    manager.serve();
    auto child = start(bootstrapOf("account-1", kHostID, manager.path().string(), kNonce),
                       "http://127.0.0.1:" + std::to_string(front.port()));
    ASSERT_EQ(child->readLine(), R"({"data":{"state":"ready"},"event":"terminal.host.state"})");

    ControllerShell shell(home.path(), front.port(), kTransportID);
    const nlohmann::json started = shell.start({{"accountId", "account-1"},
                                                {"controllerId", kControllerID},
                                                {"hostId", kHostID},
                                                {"transportId", kTransportID},
                                                {"ticket", "ticket-1"},
                                                {"iceServers", nlohmann::json::array()}});
    ASSERT_TRUE(isNullResult(started)) << started.dump();
    ASSERT_TRUE(shell.until([&] { return shell.event("terminal.controller.admitted").has_value(); }))
        << "events:\n" << shell.seen();
    const nlohmann::json admitted = *shell.event("terminal.controller.admitted");
    EXPECT_EQ(admitted["context"]["accountId"], "account-1") << admitted.dump();
    EXPECT_EQ(admitted["context"]["transportId"], kTransportID);
    EXPECT_EQ(admitted["context"]["scope"], "terminal");
    std::vector<std::string> tickets;
    for (const auto& request : controlPlane.requests()) {
        if (request.target != host::TerminalHostControlPlane::consumePath) continue;
        tickets.push_back(nlohmann::json::parse(request.body).value("ticket", ""));
    }
    EXPECT_EQ(tickets, std::vector<std::string>{"ticket-1"});
    ASSERT_EQ(manager.requestsOf("connect").size(), 1u);

    const std::string control(protocol::TerminalWireCodec::control);
    const std::string output(protocol::TerminalWireCodec::output);
    const std::vector<std::uint8_t> keystroke = protocol::TerminalWireCodec::encode(
        sessionFrame("input", {{"ptyId", TerminalJSON("pty-1")}, {"attachEpoch", TerminalJSON("3")},
                               {"inputSeq", TerminalJSON("1")}},
                     "ls\r"),
        false);
    const nlohmann::json sent = shell.request(
        "terminal.controller.frame",
        {{"transportId", kTransportID}, {"channel", control}, {"bytes", core::base64Encode(keystroke)}});
    ASSERT_TRUE(isNullResult(sent)) << sent.dump();
    ASSERT_TRUE(shell.until([&] { return !manager.requestsOf("frame").empty(); }));
    const nlohmann::json atManager = manager.requestsOf("frame").front();
    EXPECT_EQ(atManager.value("transportId", ""), kTransportID);
    EXPECT_EQ(atManager.value("channel", ""), control);
    EXPECT_EQ(core::base64Decode(atManager.value("bytes", "")), std::optional<std::vector<std::uint8_t>>(keystroke));

    const std::vector<std::uint8_t> printed = protocol::TerminalWireCodec::encode(
        sessionFrame("output", {{"ptyId", TerminalJSON("pty-1")}, {"attachEpoch", TerminalJSON("3")},
                                {"offset", TerminalJSON("0")}},
                     "hi"),
        false);
    manager.sendEvent(
        {{"kind", "frame"}, {"transportId", kTransportID}, {"channel", output}, {"bytes", core::base64Encode(printed)}});
    ASSERT_TRUE(shell.until([&] { return shell.event("terminal.controller.frame").has_value(); }))
        << "events:\n" << shell.seen();
    const nlohmann::json atController = *shell.event("terminal.controller.frame");
    EXPECT_EQ(atController.value("channel", ""), output);
    EXPECT_EQ(core::base64Decode(atController.value("bytes", "")), std::optional<std::vector<std::uint8_t>>(printed));

    const nlohmann::json closed = shell.request("terminal.controller.close", {{"transportId", kTransportID}});
    ASSERT_TRUE(isNullResult(closed)) << closed.dump();
    ASSERT_TRUE(shell.until([&] { return !manager.requestsOf("disconnect").empty(); }));
    EXPECT_EQ(manager.requestsOf("disconnect").front().value("transportId", ""), kTransportID);

    child->closeInput();
    EXPECT_TRUE(manager.waitForEnd());
    EXPECT_EQ(child->readOutputToEnd(), kClosed);
    EXPECT_EQ(child->readErrorToEnd(), "");
    EXPECT_EQ(child->wait(), 0);
    shell.server().closeInput();
    EXPECT_EQ(shell.server().readErrorToEnd(), "");
    EXPECT_EQ(shell.server().wait(), 0);
}

}  // namespace
}  // namespace lumorra::mackit
