/*
 * Follows sessions of a NetworkAgentCore from start to end: waiting for ready, path changes,
 * closing, listing, status pushes and the file that remembers each device's last path. Most tests
 * start a session on a fake peer, send events through the callback the core gave it, and then
 * compare the queued frames, log lines and wait outcomes. Time moves by hand there, so limits are
 * checked to the millisecond. The last test instead joins the core to a real NetworkPeer over
 * loopback on a thread pool, with real time and a coroutine that carries signals between the two.
 */
#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraNetwork/identity/NetworkLoginKeychain.h"
#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"
#include "LumorraNetwork/identity/SoftwareNetworkSigner.h"
#include "LumorraNetwork/peer/NetworkPeer.h"
#include "LumorraNetwork/peer/NetworkPeerError.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "tests/support/AgentCoreHarness.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::device;
using Strings = std::vector<std::string>;
using Paths = std::map<std::string, NetworkPath>;

// One wait's outcome as "<tag>:<path>" or "<tag>:<error case>(<detail>)", appended when it completes.
core::asio::awaitable<void> recordWait(std::shared_ptr<NetworkAgentCore> core, std::string id, std::string tag,
                                       std::shared_ptr<Strings> outcomes) {
    // The shared pointers in the parameters keep the core and the list alive while the wait is
    // suspended. Just NetworkPeerError becomes an outcome; another exception leaves through the
    // task.
    std::string outcome;
    try {
        const NetworkPath path = co_await core->waitReady(std::move(id));
        outcome = std::string(wireText(path));
    } catch (const NetworkPeerError& error) {
        outcome = std::string(NetworkPeerError::caseName(error.kind())) + "(" + error.detail() + ")";
    }
    // Appending on completion makes the order of the list the order in which the waits ended,
    // which the tests rely on.
    outcomes->push_back(tag + ":" + outcome);
}

class NetworkAgentCoreSessionsTest : public ::testing::Test, public testing::AgentCoreHarness {
protected:
    // Uses start() because the wait may stay suspended until a peer event, an end or the clock
    // completes it.
    lumorra::testing::TestTask<void> wait(const std::string& id, const std::string& tag) {
        return start(recordWait(core, id, tag, outcomes));
    }

    std::shared_ptr<Strings> outcomes = std::make_shared<Strings>();
};

TEST_F(NetworkAgentCoreSessionsTest, WaitersGetTheReadyPathInOrderAndAReadySessionAnswersAtOnce) {
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    frames();
    // The number of timers already pending before the waits. Later checks compare with it, so they
    // do not depend on what other timers the core keeps.
    const std::size_t idle = clock.pendingWaits();
    auto first = wait("s-1", "a");
    auto second = wait("s-1", "b");
    // Each waiter arms a timer of its own, even when both wait for the same session.
    EXPECT_EQ(clock.pendingWaits(), idle + 2);
    clock.advance(5s);
    EXPECT_TRUE(outcomes->empty());

    run(peer->ports.event({NetworkPeerEvent::Ready{NetworkPath::lan}}));
    EXPECT_EQ(*outcomes, (Strings{"a:lan", "b:lan"}));
    // Becoming ready also takes back both timers, so none is left to fire for a wait that has
    // already been answered.
    EXPECT_EQ(clock.pendingWaits(), idle);
    EXPECT_EQ(frames(), Strings{"session_report(s-1,connected,path=lan,relay=0)"});
    EXPECT_EQ(logLines.back(), "session ready path=lan");
    // The path is remembered under the device id, not the session id; the harness names the device
    // of session "s-1" "d-s-1".
    EXPECT_EQ(run(core->rememberedPaths()), (Paths{{"d-s-1", NetworkPath::lan}}));

    // Ready stays set; a later wait arms nothing and sees the newest path.
    run(peer->ports.event({NetworkPeerEvent::PathChanged{NetworkPath::tailnet}}));
    EXPECT_EQ(frames(), Strings{"session_report(s-1,connected,path=tailnet,relay=0)"});
    EXPECT_EQ(logLines.back(), "path changed path=tailnet");
    EXPECT_EQ(run(core->rememberedPaths()), (Paths{{"d-s-1", NetworkPath::tailnet}}));
    EXPECT_EQ(run(core->waitReady("s-1")), NetworkPath::tailnet);
    EXPECT_EQ(clock.pendingWaits(), idle);
    // Goes well past the waiters' 30-second limit, to show that no timeout is added after the
    // answers.
    clock.advance(60s);
    EXPECT_EQ(outcomes->size(), 2u);
}

TEST_F(NetworkAgentCoreSessionsTest, TheFirstTimerToRunOutFailsEveryWaiterAndLeavesTheSession) {
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    frames();
    auto first = wait("s-1", "a");
    // "a" began at 0 s and "b" at 20 s. The steps below reach 29,999 ms and then 30,000 ms, where
    // the timer of "a" fails both, so "b" has waited just ten seconds.
    clock.advance(20s);
    auto second = wait("s-1", "b");
    clock.advance(9'999ms);
    EXPECT_TRUE(outcomes->empty());
    clock.advance(1ms);
    EXPECT_EQ(*outcomes, (Strings{"a:openTimeout()", "b:openTimeout()"}));
    // A timeout concerns the waiters alone: nothing is sent to the cloud, the peer is not closed
    // and the session stays listed.
    EXPECT_EQ(frames(), Strings{});
    EXPECT_EQ(peer->calls, Strings{"start"});
    EXPECT_EQ(status()["outgoing"].size(), 1u);

    // The second call's own timer runs out on an empty list; a wait after that has its own full time.
    clock.advance(1s);
    auto third = wait("s-1", "c");
    // "c" starts at 31 s and so has until 61 s. On the way the clock passes 50 s, the time set for
    // "b", and that must not fail "c".
    clock.advance(29'999ms);
    EXPECT_EQ(outcomes->size(), 2u);
    clock.advance(1ms);
    EXPECT_EQ(outcomes->back(), "c:openTimeout()");
}

TEST_F(NetworkAgentCoreSessionsTest, AWaitFailsWithTheEndReasonOrAtOnceForAnUnknownSession) {
    signIn();
    startSession("s-1", NetworkRole::target);
    const std::size_t idle = clock.pendingWaits();
    auto waiting = wait("s-1", "a");
    run(core->end("s-1", "stopped_by_target", false));
    // The waiter gets the end's own reason, and its timer is gone as well.
    EXPECT_EQ(*outcomes, Strings{"a:closed(stopped_by_target)"});
    EXPECT_EQ(clock.pendingWaits(), idle);

    // After its end the session is unknown, so a new wait fails at once with network_lost, not
    // with the earlier reason, and arms no timer.
    auto unknown = wait("s-1", "b");
    EXPECT_TRUE(unknown.done());
    EXPECT_EQ(outcomes->back(), "b:closed(network_lost)");
    EXPECT_EQ(clock.pendingWaits(), idle);
}

TEST_F(NetworkAgentCoreSessionsTest, TheRememberedPathDecidesRelayFirstForTheNextSessionToThatDevice) {
    signIn();
    run(core->startSession("s-1", NetworkRole::source, device("d-1"), {}));
    const auto first = ports->peer("s-1");
    // Nothing is remembered about this device yet, and then a session does not start with the
    // relay.
    EXPECT_FALSE(first->config.relayFirst);
    EXPECT_EQ(first->config.timing.relayEscalation, 4s);
    EXPECT_EQ(first->config.timing.disconnectedGrace, 1500ms);
    EXPECT_EQ(first->config.timing.restartWindow, 30s);
    EXPECT_EQ(first->config.timing.maxRestarts, 3);
    EXPECT_EQ(first->config.timing.idle, 600s);
    // This limit is the one handed to the peer. It is separate from the 30 seconds for which the
    // core lets a caller wait for ready.
    EXPECT_EQ(first->config.timing.openTimeout, 10s);

    // A session that came up over turn makes the next one to the same device try the relay first.
    run(first->ports.event({NetworkPeerEvent::Ready{NetworkPath::turn}}));
    run(core->startSession("s-2", NetworkRole::source, device("d-1"), {}));
    EXPECT_TRUE(ports->peer("s-2")->config.relayFirst);
    // The event comes from the older session "s-1" while "s-2" is running. The memory belongs to
    // the device and the newest report counts, so the next start goes back to not putting the
    // relay first.
    run(first->ports.event({NetworkPeerEvent::PathChanged{NetworkPath::tailnet}}));
    run(core->startSession("s-3", NetworkRole::source, device("d-1"), {}));
    EXPECT_FALSE(ports->peer("s-3")->config.relayFirst);
}

TEST_F(NetworkAgentCoreSessionsTest, RelayGrantedIsOnlyRecordedUntilTheNextReport) {
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    frames();
    const std::size_t lines = logLines.size();
    // The grant writes a log line and sets a flag on the session, but sends nothing by itself.
    run(peer->ports.event({NetworkPeerEvent::RelayGranted{}}));
    EXPECT_EQ(frames(), Strings{});
    EXPECT_EQ(logLines.size(), lines + 1);
    EXPECT_EQ(logLines.back(), "relay granted");
    run(peer->ports.event({NetworkPeerEvent::PathChanged{NetworkPath::turn}}));
    // relay=1 comes from the grant, not from the path: another test below reports path=turn with
    // relay=0 because no grant came before it.
    EXPECT_EQ(frames(), Strings{"session_report(s-1,connected,path=turn,relay=1)"});
}

TEST_F(NetworkAgentCoreSessionsTest, AStartWithoutAKeyLeavesNoTraceButTheCloseFrame) {
    // There is no signIn() before this start, so the core has no key to sign with. It must give up
    // before making a peer, logging a start or listing the session.
    run(core->startSession("s-1", NetworkRole::source, device("d-1"), {}));
    EXPECT_EQ(frames(), Strings{"close_session(s-1,unenrolled)"});
    EXPECT_TRUE(ports->peers.empty());
    for (const std::string& line : logLines) EXPECT_EQ(line.find("session start"), std::string::npos) << line;
    EXPECT_EQ(status()["outgoing"], json::array());
}

TEST_F(NetworkAgentCoreSessionsTest, AnEventDuringStartFindsTheRecord) {
    signIn();
    // The fake peer sends this event while its start is still running. The session must therefore
    // be in the table before the core starts the peer, or Ready would find nothing to update.
    ports->nextStartEvent = NetworkPeerEvent{NetworkPeerEvent::Ready{NetworkPath::direct}};
    startSession("s-1", NetworkRole::source);
    // The connecting report must be queued before the peer starts, or the cloud would see
    // connected first and connecting after it.
    EXPECT_EQ(frames(), (Strings{"session_report(s-1,connecting)", "session_report(s-1,connected,path=direct,relay=0)"}));
    EXPECT_EQ(run(core->waitReady("s-1")), NetworkPath::direct);
}

TEST_F(NetworkAgentCoreSessionsTest, ASecondStartOfAKnownIdLeavesTheSessionAndItsWaiters) {
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    frames();
    auto waiting = wait("s-1", "a");
    // The role and the device differ from the first start, so any overwriting would show: the
    // session would move to the incoming list or change its device id.
    run(core->startSession("s-1", NetworkRole::target, device("other"), {}));
    EXPECT_EQ(ports->peers.size(), 1u);
    EXPECT_EQ(frames(), Strings{});
    EXPECT_TRUE(outcomes->empty());
    run(peer->ports.event({NetworkPeerEvent::Ready{NetworkPath::lan}}));
    EXPECT_EQ(*outcomes, Strings{"a:lan"});
    EXPECT_EQ(status()["outgoing"][0]["deviceId"], "d-s-1");
}

// ---- the end ---------------------------------------------------------------------------------------------

TEST_F(NetworkAgentCoreSessionsTest, AnEndRunsOnceAndOnlyTheCloudTheLogAndTheEntryGetTheFilteredReason) {
    // The last argument of end decides whether the cloud gets a close_session frame; the session
    // report is sent either way. The reason passes through a filter on its way to the cloud, the
    // log and the activity entry, while waiters get it as given.
    signIn();
    startSession("t-1", NetworkRole::target);
    startSession("s-1", NetworkRole::source);
    frames();
    const std::size_t lines = logLines.size();
    run(core->end("unknown", "idle", true));
    EXPECT_EQ(frames(), Strings{});
    EXPECT_EQ(logLines.size(), lines);

    auto waiting = wait("t-1", "a");
    run(core->end("t-1", "Bad Reason", true));
    EXPECT_EQ(*outcomes, Strings{"a:closed(Bad Reason)"});
    EXPECT_EQ(frames(), (Strings{"close_session(t-1,network_lost)", "session_report(t-1,closed,relay=0,reason=network_lost)"}));
    EXPECT_EQ(logLines.back(), "session end role=target reason=network_lost streams=0");
    // The first end removed the session, so this one finds nothing and must not send a second
    // report.
    run(core->end("t-1", "idle", true));
    EXPECT_EQ(frames(), Strings{});

    run(core->end("s-1", "replaced", false));
    EXPECT_EQ(frames(), Strings{"session_report(s-1,closed,relay=0,reason=replaced)"});
    EXPECT_EQ(logLines.back(), "session end role=source reason=replaced streams=0");
    // Neither session carried a logged stream: no "disconnect".
    EXPECT_TRUE(activityLines().empty());
    // end itself does not close the peer. The calls that also close it, such as closeInbound and
    // closeAll below, do so in a step of their own.
    EXPECT_EQ(ports->peer("t-1")->calls, Strings{"start"});
}

TEST_F(NetworkAgentCoreSessionsTest, ClosingInboundByDeviceCountsWhatItChoseAndClosesTheirPeers) {
    signIn();
    for (const char* id : {"a", "b"}) run(core->startSession(id, NetworkRole::target, device("D"), {}));
    run(core->startSession("c", NetworkRole::target, device("E"), {}));
    run(core->startSession("d", NetworkRole::source, device("D"), {}));
    frames();
    // Closing the first peer ends the second by its own report meanwhile: still chosen, ended once.
    const auto second = ports->peer("b");
    // Runs inside the close of peer "a", so "b" reports its own end while closeInbound is still at
    // work on the sessions it chose.
    ports->peer("a")->onClose = [second] { return second->ports.event({NetworkPeerEvent::Closed{"idle"}}); };

    // The result is the number of sessions chosen at the beginning, so "b" counts although it
    // ended by itself. Its report keeps its own reason, idle, and there is no close_session for
    // it.
    EXPECT_EQ(run(core->closeInbound("stopped_by_target", "D")), 2u);
    EXPECT_EQ(frames(), (Strings{"close_session(a,stopped_by_target)", "session_report(a,closed,relay=0,reason=stopped_by_target)",
                                 "session_report(b,closed,relay=0,reason=idle)"}));
    EXPECT_EQ(ports->peer("a")->calls.back(), "close(stopped_by_target)");
    // The peer of "b" is still closed, with the reason of the call, even though its session had
    // already gone.
    EXPECT_EQ(ports->peer("b")->calls.back(), "close(stopped_by_target)");
    EXPECT_EQ(ports->peer("c")->calls, Strings{"start"});
    const json listed = status();
    // "c" belongs to another device and "d" is outgoing, so both conditions of the choice are
    // covered.
    EXPECT_EQ(listed["incoming"][0]["sessionId"], "c");
    EXPECT_EQ(listed["outgoing"][0]["sessionId"], "d");

    // Every role, with the raw reason to the peers.
    run(core->closeAll("Signed Out"));
    EXPECT_EQ(frames(), (Strings{"close_session(c,network_lost)", "session_report(c,closed,relay=0,reason=network_lost)",
                                 "close_session(d,network_lost)", "session_report(d,closed,relay=0,reason=network_lost)"}));
    EXPECT_EQ(ports->peer("d")->calls.back(), "close(Signed Out)");
    EXPECT_EQ(status()["incoming"].size() + status()["outgoing"].size(), 0u);
}

// ---- the path memory -------------------------------------------------------------------------------------

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    // A file that cannot be opened reads as an empty string, so a missing file fails the
    // comparison with its expected text.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Strings temporaries(const std::filesystem::path& folder) {
    Strings out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Whatever is not the final file counts as a temporary, so the check does not depend on
        // how temporaries are named.
        if (name != "paths.json") out.push_back(name);
    }
    return out;
}

TEST_F(NetworkAgentCoreSessionsTest, AChangedPathIsWrittenPrivatelyAndReadByTheNextCore) {
    const auto folder = home.path() / ".lumorra/network";
    const auto file = folder / "paths.json";
    lumorra::testing::FaultInjectingFileSystem disk;
    std::vector<mode_t> modes;
    // Looks in just before the rename, the one moment when the finished temporary still has its
    // own name. Its mode has to be private by then, because a rename carries the mode over to the
    // final file.
    disk.before(core::FileOperation::rename, [&](const std::string&) {
        for (const std::string& name : temporaries(folder)) {
            struct ::stat info {};
            // lstat looks at the entry itself and does not follow a link, so a link in place of
            // the file could not lend it the right mode.
            ASSERT_EQ(::lstat((folder / name).c_str(), &info), 0);
            modes.push_back(info.st_mode & 0777);
        }
    });
    // Set before make(), so that the new core does its writing through the disk that counts and
    // can fail.
    fileSystem = &disk;
    core = make(file);
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    run(peer->ports.event({NetworkPeerEvent::Ready{NetworkPath::lan}}));
    // Reports the path that is already remembered. The single rename counted below shows that an
    // unchanged path is not written again.
    run(peer->ports.event({NetworkPeerEvent::PathChanged{NetworkPath::lan}}));
    EXPECT_EQ(disk.count(core::FileOperation::rename), 1);
    EXPECT_EQ(modes, std::vector<mode_t>{0600});
    struct ::stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(json::parse(fileText(file)), (json{{"d-s-1", "lan"}}));

    // Entries are replaced, never removed; the file is compact.
    const auto other = startSession("s-2", NetworkRole::source);
    run(other->ports.event({NetworkPeerEvent::Ready{NetworkPath::tailnet}}));
    run(peer->ports.event({NetworkPeerEvent::PathChanged{NetworkPath::turn}}));
    EXPECT_EQ(fileText(file), R"({"d-s-1":"turn","d-s-2":"tailnet"})");
    EXPECT_TRUE(temporaries(folder).empty());

    // Drops the counting disk and builds a second core on the same file. What it knows about
    // "d-s-1" can come from there alone, and the last path written for it was turn.
    fileSystem = nullptr;
    core = make(file);
    signIn();
    run(core->startSession("s-3", NetworkRole::source, device("d-s-1"), {}));
    EXPECT_TRUE(ports->peer("s-3")->config.relayFirst);
}

TEST_F(NetworkAgentCoreSessionsTest, AFailedRenameKeepsTheOldFileLeavesNoTemporaryAndTheNewPathInMemory) {
    const auto folder = home.path() / ".lumorra/network";
    const auto file = folder / "paths.json";
    std::filesystem::create_directories(folder);
    std::ofstream(file) << R"({"d-s-1":"lan"})";
    lumorra::testing::FaultInjectingFileSystem disk;
    // Makes the first rename fail, which comes after the new content has gone to a temporary file,
    // so both the old file and the clean-up can be checked.
    disk.inject({core::FileOperation::rename, 1, lumorra::testing::Fault::fail});
    fileSystem = &disk;
    core = make(file);
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    run(peer->ports.event({NetworkPeerEvent::Ready{NetworkPath::turn}}));
    EXPECT_EQ(fileText(file), R"({"d-s-1":"lan"})");
    EXPECT_TRUE(temporaries(folder).empty());
    // Memory and disk now differ: this core goes on with turn, while the file still says lan. The
    // failed write does not hold back the report to the cloud either.
    EXPECT_EQ(run(core->rememberedPaths()), (Paths{{"d-s-1", NetworkPath::turn}}));
    EXPECT_EQ(frames().back(), "session_report(s-1,connected,path=turn,relay=0)");
}

// ---- status pushes ---------------------------------------------------------------------------------------

class NetworkAgentCoreStatusPushTest : public NetworkAgentCoreSessionsTest {
protected:
    void TearDown() override {
        indicator->close();
        clock.runUntilIdle();
    }
    std::shared_ptr<testing::RecordingConnection> indicator = std::make_shared<testing::RecordingConnection>();
};

TEST_F(NetworkAgentCoreStatusPushTest, AStartedSessionReachesTheIndicatorAndAStalledOneHoldsUpNothingElse) {
    signIn();
    startSession("s-0", NetworkRole::source);
    EXPECT_TRUE(run(core->handle({{"op", "indicator"}}, indicator)));
    // Registering already writes lines, so the count is taken afterwards and the check below asks
    // for at least one more.
    const std::size_t before = indicator->lines().size();
    startSession("s-1", NetworkRole::target);
    const std::vector<json> lines = indicator->lines();
    ASSERT_GT(lines.size(), before);
    const json& pushed = lines.back();
    EXPECT_EQ(pushed["event"], "status");
    EXPECT_EQ(pushed["incoming"][0]["sessionId"], "s-1");
    EXPECT_EQ(pushed["outgoing"][0]["sessionId"], "s-0");

    // The indicator stops reading: its push waits in its write while a status request and an end go on.
    indicator->stallWrites = true;
    startSession("s-2", NetworkRole::source);
    EXPECT_EQ(status()["outgoing"].size(), 2u);
    run(core->end("s-2", "idle", false));
    EXPECT_EQ(status()["outgoing"].size(), 1u);
    EXPECT_EQ(indicator->lines().size(), lines.size());
}

TEST_F(NetworkAgentCoreSessionsTest, SessionsAreListedByStartTimeThenInTableOrder) {
    signIn();
    run(core->startSession("z-first", NetworkRole::source, device("d-1"), {}));
    clock.advance(1s);
    run(core->startSession("b-same", NetworkRole::source, device("d-2"), {}));
    run(core->startSession("a-same", NetworkRole::source, device("d-3"), {}));
    const json listed = status();
    Strings order;
    for (const json& entry : listed["outgoing"]) order.push_back(entry["sessionId"]);
    // "z-first" leads because it began a second earlier, despite its name. The other two began at
    // the same instant, so the table's order by id decides and "a-same" comes before "b-same",
    // although it was started later.
    EXPECT_EQ(order, (Strings{"z-first", "a-same", "b-same"}));
}


// The core's peers are NetworkPeers over native engines on 127.0.0.1; the cloud client is scripted.
class LoopbackAgentPorts final : public NetworkAgentPorts {
public:
    LoopbackAgentPorts(core::asio::any_io_executor pool, std::filesystem::path home)
        : pool_(std::move(pool)), home_(std::move(home)) {}

    core::asio::awaitable<std::shared_ptr<NetworkControlClientProtocol>> control(NetworkAgentAccount) override {
        co_return std::make_shared<testing::ScriptedControlClient>();
    }
    core::asio::awaitable<std::shared_ptr<NetworkPeerProtocol>> makePeer(NetworkPeerConfig config,
                                                                          NetworkPeerPorts ports) override {
        // The engine gets a folder of its own under the home, apart from the "target" folder the
        // test uses for the other side.
        co_return std::make_shared<NetworkPeer>(std::move(config), engine("core"), std::move(ports), pool_);
    }
    core::asio::awaitable<void> launchIndicatorApp() override { co_return; }
    // Real engines run in real time, so this uses the default clock and not one moved by hand.
    core::WallPoint now() override { return core::defaultClock().wall(); }

    std::shared_ptr<webrtc::DataChannelEngine> engine(const std::string& folder) {
        webrtc::NativeDataChannelEngine::Environment environment;
        environment.makeFactory = webrtc::testing::loopbackPeerConnectionFactory;
        webrtc::DataChannelEngineOptions options(true, false, (home_ / folder).string());
        return std::make_shared<webrtc::NativeDataChannelEngine>(pool_, options, environment);
    }

private:
    core::asio::any_io_executor pool_;
    std::filesystem::path home_;
};

template <class T>
T runOn(core::asio::thread_pool& pool, core::asio::awaitable<T> op) {
    auto future = core::asio::co_spawn(pool, std::move(op), core::asio::use_future);
    if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the operation hung");
    return future.get();
}

// The core's signals go to the test's target peer; the target's come back as cloud frames.
core::asio::awaitable<void> relaySignals(std::shared_ptr<NetworkAgentCore> core, std::weak_ptr<NetworkPeer> target) {
    // Has no end of its own and runs until the task group is cancelled. Frames that are not
    // signals, such as session reports, are taken from the queue and dropped.
    for (;;) {
        NetworkAgentOutbound frame = co_await core->outbound().receive();
        auto* signal = std::get_if<NetworkAgentOutbound::Signal>(&frame.value);
        // Locked anew for each frame, after the wait, so the loop does not keep the target alive
        // while it waits for the next one.
        const std::shared_ptr<NetworkPeer> peer = target.lock();
        if (signal && peer) co_await peer->receive(std::move(signal->frame));
    }
}

core::asio::awaitable<void> toCore(std::weak_ptr<NetworkAgentCore> weak, std::string sessionId,
                                   protocol::RemoteSignalMessage message) {
    // The target's callback holds the core weakly, so it does not prolong the core's life; a
    // signal that arrives after the core has gone is dropped.
    const std::shared_ptr<NetworkAgentCore> core = weak.lock();
    if (!core) co_return;
    NetworkAgentFrame frame{NetworkAgentFrame::Signal{std::move(sessionId), std::move(message)}};
    co_await core->receive(std::move(frame));
}

// With an empty server list there is no relay to fall back on, so the connection has to come up
// without one.
core::asio::awaitable<std::vector<protocol::RemoteICEServer>> noRelays() { co_return std::vector<protocol::RemoteICEServer>{}; }
core::asio::awaitable<void> ignoreEvent(NetworkPeerEvent) { co_return; }

TEST(NetworkAgentCoreSessionLoopback, ASourceSessionOverARealPeerBecomesReadyDirect) {
    lumorra::testing::TemporaryHome home;
    core::asio::thread_pool pool(4);
    const auto keychain = std::make_shared<lumorra::testing::MemoryKeychain>();
    const auto identity = std::make_shared<NetworkIdentityStore>(std::make_shared<NetworkLoginKeychain>(keychain, "svc"),
                                                                 std::make_shared<SoftwareNetworkKeyFactory>(), nullptr,
                                                                 pool.get_executor());
    const auto ports = std::make_shared<LoopbackAgentPorts>(pool.get_executor(), home.path());
    NetworkAgentCore::Options options;
    options.identity = identity;
    options.pins = std::make_shared<NetworkPeerPins>(home.path() / "peers.json");
    options.ports = ports;
    options.pool = pool.get_executor();
    options.blocking = pool.get_executor();
    options.clock = &core::defaultClock();
    auto agent = std::make_shared<NetworkAgentCore>(std::move(options));
    // The account is set before its signer is asked for, since the target needs the core's key id
    // and public key for its own configuration.
    runOn(pool, agent->setAccount(testing::accountRequest()));
    const std::shared_ptr<const NetworkSigner> own = runOn(pool, identity->signer("acct-1"));

    const auto targetKey = std::make_shared<SoftwareNetworkSigner>(core::P256PrivateKey::generate());
    // Mirrors the core's side: the same session id, the opposite role, and the core's key as the
    // one to expect. The core in turn gets the target's key through the device passed to
    // startSession.
    NetworkPeerConfig config{"s-1", NetworkRole::target, targetKey, own->keyId(), own->publicKey(), {}, false, {}};
    NetworkPeerPorts targetPorts;
    targetPorts.sendSignal = [weak = std::weak_ptr<NetworkAgentCore>(agent)](protocol::RemoteSignalMessage message) {
        return toCore(weak, "s-1", std::move(message));
    };
    targetPorts.requestRelay = [] { return noRelays(); };
    targetPorts.event = [](NetworkPeerEvent event) { return ignoreEvent(std::move(event)); };
    auto target = std::make_shared<NetworkPeer>(std::move(config), ports->engine("target"), std::move(targetPorts),
                                                pool.get_executor());
    auto relay = std::make_unique<core::TaskGroup>(core::asio::make_strand(pool.get_executor()));
    // Spawned before either side starts, so the first signal the core sends already has someone to
    // carry it.
    relay->spawn([agent, weak = std::weak_ptr<NetworkPeer>(target)] { return relaySignals(agent, weak); });

    const NetworkPeerInfo device{"d-target", std::nullopt, targetKey->keyId(), targetKey->publicKey(), "software"};
    runOn(pool, agent->startSession("s-1", NetworkRole::source, device, {}));
    runOn(pool, target->start());
    // Waits for the real connection, so this step covers the exchange of signals in both
    // directions. runOn's 60 seconds are longer than the core's own 30-second limit, so a failure
    // to connect shows up as the core's error.
    EXPECT_EQ(runOn(pool, agent->waitReady("s-1")), NetworkPath::direct);
    EXPECT_EQ(runOn(pool, agent->rememberedPaths()), (Paths{{"d-target", NetworkPath::direct}}));

    // Both sides are closed while the relay still runs, and then it is cancelled and joined. It
    // has to go before the core, because its coroutine holds a share of it.
    runOn(pool, agent->closeAll("test_end"));
    runOn(pool, target->close("test_end"));
    relay->cancel();
    runOn(pool, relay->join());
    relay.reset();
    target.reset();
    agent.reset();
    // Waits until the work left on the pool has finished, which is why the relay, the target and
    // the core are released first.
    pool.join();
}

}  // namespace
}  // namespace lumorra::network
