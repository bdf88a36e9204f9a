/*
 * Checks how the host's file transfer parts are put together: where files go, what is traced, in
 * which order handlers run, and whether real transfers work over the result. The fixture supplies
 * a manual clock, a temporary home, in-memory settings and fakes that record what reaches them.
 * Some tests call the assembled handlers directly, others join the host engine to a controller
 * engine, and the last group feeds it encoded frames and reads the replies. Because nothing moves
 * time but the tests, timeouts can be checked to the second. Results are read from the journal,
 * the workspace fake and the files on disk.
 */
#include "LumorraRemoteMac/files/HostFileTransfer.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/MainBundle.h"
#include "LumorraPlatform/desktop/Workspace.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/files/HostFileReceiveDirectory.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::RemoteFileHostAuditEvent;
using protocol::RemoteFileTransferDiagnostic;
using protocol::RemoteFileTransferDirection;
using protocol::RemoteFileTransferEngine;

// One ordered record of everything the assembly touches.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> rows;
    void add(std::string row) {
        // Rows can come from engine callbacks as well as from the test, so writers and the reading
        // copy in rows() take the same lock.
        std::scoped_lock lock(mutex);
        rows.push_back(std::move(row));
    }
};

class RecordingDiag final : public HostDiagLog {
public:
    explicit RecordingDiag(Journal& journal, std::function<std::string()> probe = {})
        : probe_(std::move(probe)), journal_(journal) {}
    void log(std::string_view message) override {
        // The probe runs while the message is being logged, so the row holds the state at that
        // moment, such as whether a file already exists.
        journal_.add("trace " + std::string(message) + (probe_ ? " | " + probe_() : ""));
    }
    // Public so that a test can set it after the fixture has built the object and before the
    // engines use it.
    std::function<std::string()> probe_;

private:
    Journal& journal_;
};

// Records revealed items along with the thread they were revealed on; the other calls do nothing
// or return an empty value.
class MainThreadWorkspace final : public platform::Workspace {
public:
    explicit MainThreadWorkspace(core::asio::io_context& main) : main_(main) {}
    void revealDirectory(const fs::path&) override {}
    void revealItem(const fs::path& item) override {
        std::scoped_lock lock(mutex_);
        items.push_back(item);
        // True only when the call is made from inside the main context's run loop. Entries pair up
        // by index with items, so both are pushed under one lock.
        onMain.push_back(main_.get_executor().running_in_this_thread());
    }
    void openURL(const std::string&) override {}
    fs::path terminalApplication() const override { return {}; }
    std::mutex mutex_;
    std::vector<fs::path> items;
    std::vector<bool> onMain;

private:
    core::asio::io_context& main_;
};

class NoBundle final : public platform::MainBundle {
public:
    std::optional<fs::path> bundlePath() const override { return std::nullopt; }
    std::optional<std::string> infoString(std::string_view) const override { return std::nullopt; }
};

// A file that is missing or cannot be opened gives an empty string, so a comparison with expected
// content fails without an exception.
std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class HostFileTransferTest : public ::testing::Test {
protected:
    HostFileTransferEnvironment environment() {
        // The inner braces hold the executors, clock and file system that the plain controller
        // engine below is built from too; what follows is what only the host assembly needs.
        return {{runtime.workers(), runtime.blocking(), clock, core::FileSystem::system()},
                runtime.main(),
                workspace,
                diag,
                standard,
                std::make_shared<NoBundle>()};
    }
    void storeFolder(platform::UserDefaults& defaults, const fs::path& folder) {
        defaults.setString(std::string(HostFileReceiveDirectory::defaultsKey), folder.string());
    }
    // Runs an operation to its end on the manual clock. Only work that is ready now is run and no
    // time passes, so an operation that waits for a timer does not finish here and fails the
    // check.
    template <class T>
    T await(core::asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(runtime.workers(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.succeeded());
        if constexpr (!std::is_void_v<T>) return task.value();
    }
    std::vector<std::string> rows() {
        std::scoped_lock lock(journal.mutex);
        return journal.rows;
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    lumorra::testing::TemporaryHome temporary;
    fs::path home = temporary.path();
    platform::PlatformPaths paths = lumorra::testing::pathsIn(temporary);
    // Has to come before diag, which is built with a reference to it.
    Journal journal;
    std::shared_ptr<RecordingDiag> diag = std::make_shared<RecordingDiag>(journal);
    std::shared_ptr<MainThreadWorkspace> workspace = std::make_shared<MainThreadWorkspace>(runtime.mainContext());
    // Stands for the standard settings domain of the environment. The settings handed to
    // makeTaskEngine are a separate object, so tests can tell which of the two was read.
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> standard =
        std::make_shared<lumorra::testing::MemoryUserDefaults>();
};

TEST_F(HostFileTransferTest, LocationsAreJoinsUnderTheHomeAndCreateNothing) {
    const fs::path support = home / "Library" / "Application Support" / "Lumorra" / "FileTransfer";
    EXPECT_EQ(HostFileTransfer::destination(home), home / "Downloads" / "Lumorra");
    EXPECT_EQ(HostFileTransfer::partials(home), home / "Downloads" / "Lumorra" / ".lumorra-partial");
    // The task engine stages its files under Application Support, while the other engine's partial
    // files lie in a hidden folder inside the destination.
    EXPECT_EQ(HostFileTransfer::taskPartials(home), support / "receiving");
    EXPECT_EQ(HostFileTransfer::auditLogURL(home), support / "host-audit.jsonl");

    // Counts everything below the home. The same count after three assemblies shows that building
    // them made no folder, not even the receive or staging folder.
    const auto before = std::distance(fs::recursive_directory_iterator(home), {});
    auto plain = HostFileTransfer::makeEngine(environment(), home, std::nullopt);
    auto elsewhere = HostFileTransfer::makeEngine(environment(), home, home / "Elsewhere");
    lumorra::testing::MemoryUserDefaults defaults;
    storeFolder(defaults, home / "Inbox");
    auto parts = HostFileTransfer::makeTaskEngine(environment(), paths, defaults, nullptr, 1500ms, {});
    clock.runUntilIdle();
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home), {}), before);
    // This folder does not exist on disk, and the stored setting is still used as given.
    EXPECT_EQ(parts.receiveDirectory, home / "Inbox");
    EXPECT_EQ(parts.staging, HostFileTransfer::taskPartials(home));
    EXPECT_EQ(parts.coordinator->fallbackDelay(), 1500ms);
    ASSERT_NE(parts.engine, nullptr);
    EXPECT_EQ(parts.engine->role(), protocol::RemoteFileTaskRole::host);
    EXPECT_EQ(parts.engine->protocolVersion(), protocol::RemoteFileTransferProtocolVersion::v2);
    EXPECT_EQ(parts.engine->capabilities(), protocol::RemoteFileTransferCapabilities::v2);
    EXPECT_EQ(parts.engine->partials(), parts.staging);
}

TEST_F(HostFileTransferTest, TraceLinesAreExact) {
    const std::vector<std::pair<RemoteFileTransferDiagnostic, std::string>> rows{
        {{RemoteFileTransferDirection::incoming, "done", 1048576, 16384, 1234},
         "file transfer direction=incoming outcome=done bytes=1048576 resumedFrom=16384 durationMs=1234"},
        {{RemoteFileTransferDirection::outgoing, "cancelled", 0, 0, 0},
         "file transfer direction=outgoing outcome=cancelled bytes=0 resumedFrom=0 durationMs=0"},
        {{RemoteFileTransferDirection::incoming, "peer_cancelled", 7, 0, 12},
         "file transfer direction=incoming outcome=peer_cancelled bytes=7 resumedFrom=0 durationMs=12"},
        {{RemoteFileTransferDirection::outgoing, "hash_mismatch", 9, 3, 90000},
         "file transfer direction=outgoing outcome=hash_mismatch bytes=9 resumedFrom=3 durationMs=90000"},
    };
    for (const auto& [diagnostic, line] : rows) EXPECT_EQ(HostFileTransfer::traceLine(diagnostic), line);

    // Only the direction and the two counts are printed; the fields left at their defaults do not
    // show up.
    EXPECT_EQ(HostFileTransfer::traceLine(protocol::RemoteFileTaskEnd{core::Uuid::random(),
                                                                      protocol::RemoteFileHostDirection::toHost, 1, 0}),
              "file task end direction=toHost ok=1 failed=0");
    EXPECT_EQ(HostFileTransfer::traceLine(protocol::RemoteFileTaskEnd{
                  core::Uuid::random(), protocol::RemoteFileHostDirection::fromHost, 12, 3}),
              "file task end direction=fromHost ok=12 failed=3");
    RemoteFileHostAuditEvent upload{1, RemoteFileHostAuditEvent::Action::upload, RemoteFileHostAuditEvent::Outcome::ok,
                                    "/x", std::nullopt, std::nullopt, std::nullopt};
    // An absent byte count prints as 0 and an absent reason as none, so each line has the same set
    // of keys. The path /x is left out.
    EXPECT_EQ(HostFileTransfer::traceLine(upload), "file host audit action=upload outcome=ok bytes=0 reason=none");
    RemoteFileHostAuditEvent refused{1, RemoteFileHostAuditEvent::Action::delete_,
                                     RemoteFileHostAuditEvent::Outcome::denied, "/x", 42, "forbidden", std::nullopt};
    EXPECT_EQ(HostFileTransfer::traceLine(refused),
              "file host audit action=delete outcome=denied bytes=42 reason=forbidden");
}

TEST_F(HostFileTransferTest, HandlersLogBeforeTraceBeforeCoordinator) {
    auto log = std::make_shared<HostFileTransferAuditLog>(home / "audit.jsonl");
    // The trace notes whether the audit line is already on disk.
    diag->probe_ = [&] { return fs::exists(home / "audit.jsonl") ? "logged" : "unlogged"; };
    lumorra::testing::MemoryUserDefaults defaults;
    auto parts = HostFileTransfer::makeTaskEngine(environment(), paths, defaults, log, 1500ms,
                                                  [&](const HostFileTransferTaskFinished& finished) {
                                                      journal.add("notice " + finished.name);
                                                  });
    EXPECT_EQ(parts.auditLog, log);

    const core::Uuid task = core::Uuid::random();
    // A controller's task end is announced without a quiet period, so its notice directly follows
    // its trace row.
    parts.onTaskEnd(protocol::RemoteFileTaskEnd{task, protocol::RemoteFileHostDirection::toHost, 1, 0, "a.txt", 1});
    clock.runUntilIdle();
    parts.onHostAudit(RemoteFileHostAuditEvent{5, RemoteFileHostAuditEvent::Action::upload,
                                               RemoteFileHostAuditEvent::Outcome::ok,
                                               (home / "Downloads" / "b.txt").string(), 3, std::nullopt,
                                               core::Uuid::random()});
    EXPECT_EQ(rows().size(), 3u);  // the audit's notice waits for the quiet period
    clock.advance(1500ms);
    // The first trace reads unlogged because a task end adds nothing to the audit log. The second
    // reads logged because the event is written to the log before it is traced, and its notice
    // comes last.
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "trace file task end direction=toHost ok=1 failed=0 | unlogged",
                          "notice a.txt",
                          "trace file host audit action=upload outcome=ok bytes=3 reason=none | logged",
                          "notice b.txt",
                      }));
    EXPECT_NE(readAll(home / "audit.jsonl").find("\"byteCount\":3"), std::string::npos);
}

TEST_F(HostFileTransferTest, TheProviderReadsTheStandardDomainAtEveryCall) {
    fs::create_directories(home / "First");
    fs::create_directories(home / "Second");
    lumorra::testing::MemoryUserDefaults given;
    storeFolder(given, home / "First");
    storeFolder(*standard, home / "Ignored");
    auto parts = HostFileTransfer::makeTaskEngine(environment(), paths, given, nullptr, 1500ms, {});
    // The folder in the parts was settled at assembly from the settings passed in, whereas the
    // provider below asks the environment's standard domain.
    EXPECT_EQ(parts.receiveDirectory, home / "First");
    EXPECT_EQ(parts.receiveDirectoryProvider(), home / "Ignored");

    storeFolder(*standard, home / "Second");
    EXPECT_EQ(parts.receiveDirectoryProvider(), home / "Second");
    // The engine's file system follows the same provider, so a changed setting applies to it
    // without a new assembly.
    EXPECT_EQ(parts.fileSystem->defaultReceiveDirectory(), home / "Second");
    // This folder is not accepted as a receive folder, so both lookups fall back to
    // Downloads/Lumorra under the home.
    storeFolder(*standard, home / ".ssh");
    EXPECT_EQ(parts.receiveDirectoryProvider(), HostFileTransfer::destination(home));
    EXPECT_EQ(parts.fileSystem->defaultReceiveDirectory(), HostFileTransfer::destination(home));
}

// A controller engine wired back to back with the assembled legacy engine.
class HostFileTransferLinkTest : public HostFileTransferTest {
protected:
    // Builds a sender that hands frames straight to the other engine. The pointer is weak because
    // the two engines hold senders to each other, and strong ones would keep both alive forever.
    // The drop flag is read at each frame, so it must live as long as the link; while it is set,
    // frames vanish and the sender still sees success.
    static RemoteFileTransferEngine::Sender into(std::weak_ptr<RemoteFileTransferEngine> peer, bool* drop = nullptr) {
        return [peer, drop](std::vector<std::uint8_t> frame) -> core::asio::awaitable<void> {
            if (drop && *drop) co_return;
            if (auto engine = peer.lock()) engine->receive(std::move(frame));
            co_return;
        };
    }
    std::shared_ptr<RemoteFileTransferEngine> controller() {
        return RemoteFileTransferEngine::create(
            {runtime.workers(), runtime.blocking(), clock, core::FileSystem::system()},
            protocol::RemoteFileTransferRole::controller(),
            {home / "ControllerInbox", home / "ControllerPartials", [](const fs::path&) { return 1ull << 40; }}, 90s,
            60s, 120s, 60s, [](const RemoteFileTransferDiagnostic&) {});
    }
    // Attaches the host first and then the controller, each to its end. The drop flag affects only
    // frames going from host to controller.
    void link(const std::shared_ptr<RemoteFileTransferEngine>& host, const std::shared_ptr<RemoteFileTransferEngine>& peer,
              bool* dropToPeer = nullptr) {
        await(host->attach(into(peer, dropToPeer)));
        await(peer->attach(into(host)));
    }
};

TEST_F(HostFileTransferLinkTest, AFileSentToTheHostLandsInTheReceiveFolderAndIsRevealedOnMain) {
    fs::create_directories(home / "Inbox");
    lumorra::testing::MemoryUserDefaults defaults;
    storeFolder(defaults, home / "Inbox");
    auto parts = HostFileTransfer::makeTaskEngine(environment(), paths, defaults, nullptr, 1500ms, {});
    storeFolder(*standard, home);  // a later change does not move the legacy engine's folder
    auto peer = controller();
    link(parts.legacy, peer);
    std::ofstream(home / "a.txt") << "hello";
    const auto ids = await(peer->send({{home / "a.txt", "a.txt"}}));
    ASSERT_EQ(ids.size(), 1u);
    clock.advance(1s);
    // The file arrives in the folder from the settings passed to the assembly, although the
    // standard domain now names the home itself.
    EXPECT_EQ(readAll(home / "Inbox" / "a.txt"), "hello");
    const auto lines = rows();
    // The controller sent five bytes, hello, from offset 0. The duration is left open by comparing
    // only the start of the line, which is what rfind with position 0 does.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("trace file transfer direction=incoming outcome=done bytes=5 resumedFrom=0 durationMs=", 0),
              0u);

    // The request starts at the controller with the id that send returned, and the host shows the
    // file it placed under that id.
    await(peer->reveal(ids[0]));
    clock.advance(1s);
    EXPECT_EQ(workspace->items, std::vector<fs::path>{home / "Inbox" / "a.txt"});
    // The engine works on the worker executor, so a true here means the call was passed on to the
    // main executor from the environment.
    EXPECT_EQ(workspace->onMain, std::vector<bool>{true});
    await(peer->close());
    await(parts.legacy->close());
}

TEST_F(HostFileTransferLinkTest, AnUnansweredOfferFailsAtNinetySeconds) {
    auto host = HostFileTransfer::makeEngine(environment(), home, std::nullopt);
    auto peer = controller();
    // The offer is lost on its way to the controller, so no answer can come back.
    bool drop = true;
    link(host, peer, &drop);
    std::ofstream(home / "b.txt") << "bytes";
    await(host->send({{home / "b.txt", "b.txt"}}));
    // Sending took no clock time, so the wait began at zero: nothing may be reported at 89
    // seconds, and the timeout is due at 90.
    clock.advance(89s);
    EXPECT_TRUE(rows().empty());
    clock.advance(1s);
    const auto lines = rows();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("trace file transfer direction=outgoing outcome=timeout", 0), 0u) << lines[0];
    await(peer->close());
    await(host->close());
}

TEST_F(HostFileTransferLinkTest, AMissingVerdictFailsAtSixtySeconds) {
    auto host = HostFileTransfer::makeEngine(environment(), home, std::nullopt);
    // A peer that accepts every offer and then says nothing.
    std::weak_ptr<RemoteFileTransferEngine> weak = host;
    // Answers each offer with an accept at offset 0 and ignores other frames, so the host sends
    // the whole file and then waits in vain. The host keeps this sender, which is why it holds
    // only a weak pointer back.
    auto acceptor = [weak](std::vector<std::uint8_t> frame) -> core::asio::awaitable<void> {
        const auto decoded = protocol::RemoteFileFrameCodec::decode(frame);
        if (const auto* message = std::get_if<protocol::RemoteFileMessage>(&decoded.value))
            if (const auto* offer = std::get_if<protocol::RemoteFileMessage::Offer>(&message->value))
                if (auto engine = weak.lock())
                    engine->receive(protocol::RemoteFileFrameCodec::encode({protocol::RemoteFileMessage::Accept{offer->id, 0}}));
        co_return;
    };
    await(host->attach(acceptor));
    std::ofstream(home / "c.txt") << "bytes";
    await(host->send({{home / "c.txt", "c.txt"}}));
    clock.advance(59s);
    EXPECT_TRUE(rows().empty());
    clock.advance(1s);
    const auto lines = rows();
    ASSERT_EQ(lines.size(), 1u);
    // The count of 5 is the full length of the file, so the timeout came after all bytes were sent
    // and not while waiting for the accept.
    EXPECT_EQ(lines[0].rfind("trace file transfer direction=outgoing outcome=timeout bytes=5", 0), 0u) << lines[0];
    await(host->close());
}

// The assembled task engine, driven by the frames a controller would send.
class HostFileTransferTaskEngineTest : public HostFileTransferTest {
protected:
    using M = protocol::RemoteFileMessage;
    using Codec = protocol::RemoteFileFrameCodec;

    // Shared with the senders handed to the engine, so frames from a second link land in the same
    // list after those of the first.
    struct Wire {
        std::mutex mutex;
        std::vector<std::vector<std::uint8_t>> frames;
    };
    protocol::RemoteFileTaskEngine::Sender sender() {
        return [wire = wire](std::vector<std::uint8_t> frame) -> core::asio::awaitable<void> {
            std::scoped_lock lock(wire->mutex);
            wire->frames.push_back(std::move(frame));
            co_return;
        };
    }
    std::vector<protocol::RemoteFileFrame> sent() {
        std::scoped_lock lock(wire->mutex);
        std::vector<protocol::RemoteFileFrame> out;
        for (const auto& frame : wire->frames) out.push_back(Codec::decode(frame));
        return out;
    }
    // Searches backwards and skips chunk frames, giving the latest control message, or nothing if
    // none was sent.
    std::optional<M> lastMessage() {
        const auto frames = sent();
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (const auto* message = std::get_if<M>(&it->value)) return *message;
        return std::nullopt;
    }
    // The engine handles a received frame as queued work, so its reply is on the wire only after
    // the run to idle.
    void deliver(std::vector<std::uint8_t> frame) {
        engine->receive(std::move(frame));
        clock.runUntilIdle();
    }
    // Sends the half-open range from the first offset to the second in pieces of 16384 bytes, the
    // last one shorter. The full 102400 bytes make six whole chunks and one of 4096. All are
    // handed over before the engine's work is run.
    void upload(const core::Uuid& id, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += 16'384)
            engine->receive(Codec::encodeChunk(id, at, std::span(bytes.data() + at, std::min<std::size_t>(16'384, to - at))));
        clock.runUntilIdle();
    }
    // Repeating a put with the same id is how a controller asks to resume; a new id starts a new
    // file within the same task.
    M put(const core::Uuid& id, const std::string& name) const {
        return M{M::Put{protocol::RemoteFilePut{id, task, std::nullopt, {name}, false, bytes.size(), 1'700'000'000'000,
                                                protocol::RemoteFileConflictStrategy::keepBoth}}};
    }
    std::string digest() const { return core::hexEncode(core::Sha256::hash(bytes)); }

    std::shared_ptr<Wire> wire = std::make_shared<Wire>();
    std::shared_ptr<protocol::RemoteFileTaskEngine> engine;
    core::Uuid task = core::Uuid::random();
    std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> data(100 * 1024);
        // Adding i / 256 shifts the pattern by one every 256 bytes, so the first four chunks
        // differ, beginning with 0, 64, 128 and 192. Mixed-up neighbours would therefore change
        // the content and its digest.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + i / 256);
        return data;
    }();
};

TEST_F(HostFileTransferTaskEngineTest, UploadsResumeAfterADetachAndGetsVerify) {
    const fs::path inbox = home / "Inbox";
    fs::create_directories(inbox);
    // The same folder is stored in both domains, since the assembly reads the one passed in and
    // the provider reads the standard one.
    storeFolder(*standard, inbox);
    lumorra::testing::MemoryUserDefaults defaults;
    storeFolder(defaults, inbox);
    auto parts = HostFileTransfer::makeTaskEngine(environment(), paths, defaults, nullptr, 1500ms, {});
    engine = parts.engine;
    await(engine->attach(sender()));

    const core::Uuid whole = core::Uuid::random();
    deliver(Codec::encode(put(whole, "whole.bin")));
    // No bytes are held for a new id, so the host asks for the file from offset 0.
    EXPECT_EQ(lastMessage(), (M{M::Accept{whole, 0}}));
    upload(whole, 0, bytes.size());
    // The end frame carries the digest of the whole file, and the host answers with the name under
    // which the file was placed.
    deliver(Codec::encode(M{M::Eof{whole, digest()}}));
    EXPECT_EQ(lastMessage(), (M{M::Done{whole, "whole.bin"}}));
    EXPECT_EQ(readAll(inbox / "whole.bin"), std::string(bytes.begin(), bytes.end()));

    // Cut by the channel's end; the next link resumes from the bytes held.
    const core::Uuid cut = core::Uuid::random();
    deliver(Codec::encode(put(cut, "cut.bin")));
    // Four full chunks, 4 x 16384 = 65536 bytes, get through before the channel goes.
    upload(cut, 0, 65'536);
    await(engine->detach());
    await(engine->attach(sender()));
    deliver(Codec::encode(put(cut, "cut.bin")));
    // The accepted offset is the number of bytes kept from the first link, so the controller
    // continues there and not at 0.
    EXPECT_EQ(lastMessage(), (M{M::Accept{cut, 65'536}}));
    upload(cut, 65'536, bytes.size());
    // The digest again covers all 102400 bytes, not just the part sent on the second link, so it
    // proves that the kept bytes were joined correctly.
    deliver(Codec::encode(M{M::Eof{cut, digest()}}));
    EXPECT_EQ(lastMessage(), (M{M::Done{cut, "cut.bin"}}));
    EXPECT_EQ(readAll(inbox / "cut.bin"), std::string(bytes.begin(), bytes.end()));

    // The placed file, fetched back.
    const core::Uuid fetched = core::Uuid::random();
    // Marks where the frames of the download begin in the shared list.
    const std::size_t before = sent().size();
    // For a download the host takes the sending part: it announces the file with a put of its own
    // and sends chunks once the controller has accepted.
    deliver(Codec::encode(M{M::Get{fetched, task, (inbox / "whole.bin").string()}}));
    const auto announced = lastMessage();
    ASSERT_TRUE(announced && std::holds_alternative<M::Put>(announced->value));
    EXPECT_EQ(std::get<M::Put>(announced->value).put.rel, std::vector<std::string>{"whole.bin"});
    EXPECT_EQ(std::get<M::Put>(announced->value).put.size, bytes.size());
    deliver(Codec::encode(M{M::Accept{fetched, 0}}));
    std::vector<std::uint8_t> received;
    const auto frames = sent();
    for (std::size_t i = before; i < frames.size(); ++i)
        if (const auto* chunk = std::get_if<protocol::RemoteFileFrame::Chunk>(&frames[i].value)) {
            EXPECT_EQ(chunk->id, fetched);
            // Each chunk must start exactly where the last one ended, which rules out gaps,
            // overlaps and a changed order.
            EXPECT_EQ(chunk->offset, received.size());
            received.insert(received.end(), chunk->payload.begin(), chunk->payload.end());
        }
    EXPECT_EQ(received, bytes);
    // The digest is taken over the bytes collected here, so the host's end frame is checked
    // against what actually crossed the wire.
    EXPECT_EQ(lastMessage(), (M{M::Eof{fetched, core::hexEncode(core::Sha256::hash(received))}}));
    // The controller's confirmation completes the download, which is then listed in the audit log
    // as successful.
    deliver(Codec::encode(M{M::Done{fetched, "whole.bin"}}));
    await(engine->close());
    await(parts.legacy->close());

    std::vector<std::string> audited;
    // No audit log was passed to the assembly, so the entries are found in the default file under
    // the home.
    std::istringstream lines(readAll(HostFileTransfer::auditLogURL(home)));
    for (std::string line; std::getline(lines, line);) {
        const auto value = nlohmann::json::parse(line);
        const auto event = RemoteFileHostAuditEvent::fromJson(core::JsonReader(value));
        // Reduces an entry to action, outcome, path and size; the timestamp is left out and a
        // missing size counts as 0.
        audited.push_back(std::string(protocol::toWireText(event.action)) + " " +
                          std::string(protocol::toWireText(event.outcome)) + " " + event.path + " " +
                          std::to_string(event.byteCount.value_or(0)));
    }
    const std::string size = std::to_string(bytes.size());
    // The interrupted upload appears once, with its full size: the detach leaves no entry of its
    // own, and the resumed part is not counted apart.
    EXPECT_EQ(audited, (std::vector<std::string>{
                           "upload ok " + (inbox / "whole.bin").string() + " " + size,
                           "upload ok " + (inbox / "cut.bin").string() + " " + size,
                           "download ok " + (inbox / "whole.bin").string() + " " + size,
                       }));
}

}  // namespace
}  // namespace lumorra::host
