/*
 * Exercises how a controller pulls files and folder listings from a host. A fetch creates an
 * incoming item on the controller and sends a request; the host answers with an offer under the
 * same id, after which the bytes flow as in any transfer, or with a rejection and its reason. A
 * listing creates no item: the caller's coroutine waits for a reply matched by request id, and
 * ends with the listing or with a thrown failure. Where a test needs silence or an unusual reply,
 * the pipes drop their frames and fromHost() speaks for the host. A manual clock moves the
 * time-outs.
 */
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/transfer/RemoteFilePartials.h"
#include "tests/transfer/FileEnginePair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using testing::FileEnginePair;
using testing::FilePipe;
using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using State = RemoteFileTransferState;
using Path = std::vector<std::string>;

// A missing file gives a marker text instead of an empty string, so it cannot be mistaken for a
// file that arrived with no bytes.
std::string read(const std::filesystem::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// The failure code a finished list() threw, or "" when it returned.
std::string codeOf(TestTask<RemoteFileListing>& task) {
    // An unfinished task has no result to ask for, so this test must come before value().
    if (!task.done()) return "<pending>";
    try {
        // Called only for its exception, which carries the failure. The result stays in the task,
        // so a test may call this again or read value() afterwards.
        task.value();
    } catch (const RemoteFileTransferFailureError& e) {
        return e.failure().rawValue;
    }
    return "";
}

// Keeps the order of sending, which lets a test pick the request of its second list() call with
// at(1). Frames that the pipe drops or holds back are listed too.
template <class Kind>
std::vector<Kind> sent(const FilePipe& pipe) {
    std::vector<Kind> found;
    for (const auto& message : pipe.messages())
        if (const auto* kind = std::get_if<Kind>(&message.value)) found.push_back(*kind);
    return found;
}

class RemoteFileTransferEngineFetchTest : public ::testing::Test {
protected:
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    lumorra::testing::TemporaryHome home;
    // Needs `home` above it and must come before `pair`, whose options() builds the host's browser
    // over the same home.
    std::filesystem::path downloads = folder("Downloads");
    std::vector<std::filesystem::path> revealed;
    FileEnginePair pair{runtime, clock, home.path(), options()};

    std::filesystem::path folder(const std::string& name) {
        std::filesystem::create_directories(home.path() / name);
        return home.path() / name;
    }

    FileEnginePair::Options options() {
        FileEnginePair::Options options;
        options.settle = [this] { clock.runUntilIdle(); };
        options.hostBrowser =
            std::make_shared<RemoteFileSystemBrowser>(RemoteFileSystemBrowser::userFolders(home.path()));
        options.hostReveal = [this](const std::filesystem::path& path) { revealed.push_back(path); };
        return options;
    }

    std::filesystem::path file(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Returns the id, or nullopt when the engine refuses the path. `size` is what the caller
    // believes the file has; the host's offer replaces it.
    std::optional<core::Uuid> fetch(Path path, std::uint64_t size = 0,
                                    RemoteFileRoot root = RemoteFileRoot::downloads()) {
        std::optional<core::Uuid> id;
        auto op = [this, &id, root, path, size]() -> core::asio::awaitable<void> {
            id = co_await pair.controller.engine->fetch(root, path, size);
        };
        pair.run(op());
        return id;
    }

    // Starts the call and runs it until nothing more can happen. The task may come back still
    // pending, when no reply has arrived, and a later fromHost() or a step of the clock then ends
    // it.
    TestTask<RemoteFileListing> list(Path path, RemoteFileRoot root = RemoteFileRoot::downloads()) {
        TestTask<RemoteFileListing> task(runtime.workers(), pair.controller.engine->list(root, path));
        clock.runUntilIdle();
        return task;
    }

    std::optional<RemoteFileTransferItem> itemOf(FileEnginePair::Side& side, const core::Uuid& id) {
        for (const auto& item : pair.items(side))
            if (item.id == id) return item;
        return std::nullopt;
    }

    // Hands the controller a message as if the host had sent it.
    void fromHost(const RemoteFileMessage& message) {
        pair.controller.engine->receive(RemoteFileFrameCodec::encode(message));
        clock.runUntilIdle();
    }
};

// --- fetch

TEST_F(RemoteFileTransferEngineFetchTest, AFetchOfAnInvalidPathGetsNoIdAndSendsNothing) {
    pair.link();
    // One step too deep (33 names, 32 are allowed), no name at all, a step to the parent, and an
    // empty name. Each is refused by its form alone, before an item or a message exists.
    const std::vector<Path> refused{Path(33, "d"), Path{}, Path{".."}, Path{"a", ""}};
    for (const auto& path : refused) EXPECT_FALSE(fetch(path)) << path.size();
    // No such folder exists on the host, yet the fetch gets an id: whether the file is there is
    // for the host to say.
    EXPECT_TRUE(fetch(Path(32, "d")));  // the deepest path allowed; no root test on this side
    EXPECT_TRUE(fetch({"x"}, 0, RemoteFileRoot("elsewhere")));
    EXPECT_EQ(sent<M::Fetch>(*pair.controller.out).size(), 2u);
}

TEST_F(RemoteFileTransferEngineFetchTest, AFetchWithoutALinkWaitsAndIsSentOnceALinkComes) {
    const auto id = fetch({"a.bin"}, 7);
    ASSERT_TRUE(id);
    const auto waiting = itemOf(pair.controller, *id);
    // Without a link the fetch is not an error. The item takes its name from the path and its size
    // from the caller, so it can be listed before the host has said anything.
    EXPECT_EQ(waiting->state, State::waitingForConnection());
    EXPECT_EQ(waiting->direction, RemoteFileTransferDirection::incoming);
    EXPECT_EQ(waiting->name, "a.bin");
    EXPECT_EQ(waiting->size, 7u);

    // The host never sees the request, so the item stays in preparing() and shows the state right
    // after sending.
    pair.link([](FilePipe& pipe) { pipe.setDropping(true); });
    const auto requests = sent<M::Fetch>(*pair.controller.out);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (M::Fetch{*id, RemoteFileRoot::downloads(), {"a.bin"}}));
    EXPECT_EQ(itemOf(pair.controller, *id)->state, State::preparing());
}

TEST_F(RemoteFileTransferEngineFetchTest, AFetchWithoutAnOfferTimesOutOnlyOnTheLinkItWasAskedOn) {
    pair.link([](FilePipe& pipe) { pipe.setDropping(true); });
    const auto lost = fetch({"a.bin"});
    // The wait for an offer lasts 120 seconds: at 119 the item is still preparing, and one second
    // later it has failed.
    clock.advance(119s);
    clock.runUntilIdle();
    EXPECT_EQ(itemOf(pair.controller, *lost)->state, State::preparing());
    clock.advance(1s);
    clock.runUntilIdle();
    EXPECT_EQ(itemOf(pair.controller, *lost)->state, State::failed(Failure::timeout()));
    EXPECT_TRUE(sent<M::Failed>(*pair.controller.out).empty());  // the host is not told

    // A new link before the time-out disarms the first request's timer; the new request has its own.
    const auto relinked = fetch({"b.bin"});
    clock.advance(60s);
    clock.runUntilIdle();
    pair.link([](FilePipe& pipe) { pipe.setDropping(true); });
    // A new link brings new pipes, so this counts only what was sent since. The fetch that failed
    // above is not asked again, or there would be two.
    EXPECT_EQ(sent<M::Fetch>(*pair.controller.out).size(), 1u);  // asked again on the new link
    clock.advance(60s);
    clock.runUntilIdle();
    // 120 seconds after the first request, but only 60 after the second. Had the old timer
    // survived the new link, the item would have failed here.
    EXPECT_EQ(itemOf(pair.controller, *relinked)->state, State::preparing());
    clock.advance(60s);
    clock.runUntilIdle();
    // 180 seconds after the first request and 120 after the second, whose own timer now fires.
    EXPECT_EQ(itemOf(pair.controller, *relinked)->state, State::failed(Failure::timeout()));
}

TEST_F(RemoteFileTransferEngineFetchTest, APulledFileArrivesExactAndIsServedAgainOnlyOnceFinished) {
    const std::string bytes(100'000, 'p');
    file(downloads / "a.bin", bytes);
    pair.link();
    // Claims 1 byte for a file of 100'000; the offer corrects it, and the item ends with the real
    // size.
    const auto id = fetch({"a.bin"}, 1);
    ASSERT_TRUE(id);

    const auto offers = sent<M::Offer>(*pair.host.out);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].id, *id);
    EXPECT_EQ(offers[0].size, bytes.size());
    const auto received = itemOf(pair.controller, *id);
    EXPECT_EQ(received->state, State::done());
    EXPECT_EQ(received->size, bytes.size());
    EXPECT_EQ(received->localURL, pair.controller.destination / "a.bin");
    EXPECT_EQ(read(pair.controller.destination / "a.bin"), bytes);
    EXPECT_EQ(itemOf(pair.host, *id)->state, State::done());

    // The same id asked again while it runs is ignored; once done the same file goes out again.
    const M again{M::Fetch{*id, RemoteFileRoot::downloads(), {"a.bin"}}};
    // Held frames keep the new offer from reaching the controller, so the host's run stays in
    // preparing() and the repeated request meets it while it is active.
    pair.host.out->setHolding(true);
    pair.host.engine->receive(RemoteFileFrameCodec::encode(again));
    clock.runUntilIdle();
    EXPECT_EQ(itemOf(pair.host, *id)->state, State::preparing());
    pair.host.engine->receive(RemoteFileFrameCodec::encode(again));
    clock.runUntilIdle();
    const auto reoffers = sent<M::Offer>(*pair.host.out);
    ASSERT_EQ(reoffers.size(), 2u);  // one new run, not two
    // The second run offers the same id, size and digest as the first.
    EXPECT_EQ(reoffers[1], offers[0]);
    // The finished item is used again for the new run, so asking repeatedly does not make the
    // host's list grow.
    EXPECT_EQ(pair.items(pair.host).size(), 1u);
}

TEST_F(RemoteFileTransferEngineFetchTest, AFetchTheBrowserRefusesIsRejectedWithItsReason) {
    const auto outside = file(home.path() / "outside.bin", "secret");
    // The link lies inside Downloads but leads out of it. The host answers as if nothing were
    // there and does not follow it.
    std::filesystem::create_symlink(outside, downloads / "link.bin");
    std::filesystem::create_directories(downloads / "sub");
    std::ofstream(downloads / "big.bin").close();
    // One byte above 2'147'483'648, the largest size served. Resizing sets the length without
    // writing the data.
    std::filesystem::resize_file(downloads / "big.bin", (std::uint64_t{1} << 31) + 1);
    pair.link();

    const std::vector<std::pair<std::string, Failure>> cases{
        {"link.bin", Failure::notFound()}, {"sub", Failure::notFound()}, {"big.bin", Failure::tooLarge()}};
    for (const auto& [name, reason] : cases) {
        const auto id = fetch({name});
        EXPECT_EQ(itemOf(pair.controller, *id)->state, State::failed(reason)) << name;
    }
    const auto rejects = sent<M::Reject>(*pair.host.out);
    ASSERT_EQ(rejects.size(), 3u);
    // Relies on the loop above fetching one after the other, so the n-th rejection belongs to the
    // n-th case.
    for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(rejects[n].reason, cases[n].second) << cases[n].first;
    EXPECT_TRUE(pair.items(pair.host).empty());  // no outgoing record
}

TEST_F(RemoteFileTransferEngineFetchTest, AControllerServesNeitherFetchNorList) {
    pair.link();
    const auto fetchId = core::Uuid::random();
    const auto requestId = core::Uuid::random();
    // Only a host serves files. The refusal names the id of the request, so the asking side can
    // end the right wait instead of running into its time-out.
    fromHost({M::Fetch{fetchId, RemoteFileRoot::downloads(), {"a"}}});
    fromHost({M::List{requestId, RemoteFileRoot::downloads(), {}}});
    EXPECT_EQ(sent<M::Reject>(*pair.controller.out), (std::vector<M::Reject>{{fetchId, Failure::unsupported()}}));
    EXPECT_EQ(sent<M::ListFailed>(*pair.controller.out),
              (std::vector<M::ListFailed>{{requestId, Failure::unsupported()}}));
}

// --- list

TEST_F(RemoteFileTransferEngineFetchTest, AListingOfTheRootComesBackFromTheHostsBrowser) {
    file(downloads / "a.txt", "abc");
    pair.link();
    auto task = list({});
    ASSERT_EQ(codeOf(task), "");
    const auto& listing = task.value();
    EXPECT_EQ(listing.root, RemoteFileRoot::downloads());
    EXPECT_TRUE(listing.path.empty());
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].name, "a.txt");
    EXPECT_EQ(listing.entries[0].size, 3u);

    // The path is well formed, so the request does go out; the failure found by the host is thrown
    // at the caller here.
    auto missing = list({"nope"});
    EXPECT_EQ(codeOf(missing), "not_found");  // the host's browser reason
}

TEST_F(RemoteFileTransferEngineFetchTest, ListChecksFailBeforeAnythingIsSent) {
    // Has to run before link(). Unlike a fetch, a listing does not wait for a connection and fails
    // at once.
    auto unlinked = list({});
    EXPECT_EQ(codeOf(unlinked), "connection_lost");
    pair.link();
    // A listing checks the root on this side, while a fetch with the same unknown root is sent on.
    auto unknown = list({}, RemoteFileRoot("elsewhere"));
    EXPECT_EQ(codeOf(unknown), "not_found");
    auto deep = list(Path(33, "d"));
    EXPECT_EQ(codeOf(deep), "not_found");
    auto dots = list({".."});
    EXPECT_EQ(codeOf(dots), "not_found");
    // Looked at before close(), while the pipe is still that of the link on which the three
    // refused calls were made.
    EXPECT_TRUE(sent<M::List>(*pair.controller.out).empty());
    pair.close();
    // A closed engine reports "unsupported" and not "connection_lost", since no later link could
    // help.
    auto closed = list({});
    EXPECT_EQ(codeOf(closed), "unsupported");
}

TEST_F(RemoteFileTransferEngineFetchTest, AListWaitEndsOnceWithTheFirstOutcome) {
    // The requests are lost on the way; the test answers for the host.
    pair.link([](FilePipe& pipe) { pipe.setDropping(true); });

    auto timedOut = list({});
    // The wait lasts 60 seconds: still pending at 59, over with the next one.
    clock.advance(59s);
    clock.runUntilIdle();
    EXPECT_FALSE(timedOut.done());
    clock.advance(1s);
    clock.runUntilIdle();
    EXPECT_EQ(codeOf(timedOut), "timeout");
    const auto late = sent<M::List>(*pair.controller.out).at(0);
    EXPECT_EQ(late.path, Path{});
    // The request id is right but its wait has ended, so the listing is dropped and the caller
    // keeps the time-out.
    fromHost({M::Listing{late.requestId, RemoteFileListing{RemoteFileRoot::desktop(), {"x"}, {}, false}}});
    EXPECT_EQ(codeOf(timedOut), "timeout");

    auto refused = list({"private"});
    // at(1) is the second request on this link; the one that timed out is still at(0).
    fromHost({M::ListFailed{sent<M::List>(*pair.controller.out).at(1).requestId, Failure::permissionDenied()}});
    EXPECT_EQ(codeOf(refused), "permission_denied");

    // Returned as sent: its root and path are not compared with the request.
    auto answered = list({"a"});
    const RemoteFileListing other{RemoteFileRoot::documents(), {"b"}, {}, true};
    fromHost({M::Listing{sent<M::List>(*pair.controller.out).at(2).requestId, other}});
    ASSERT_EQ(codeOf(answered), "");
    EXPECT_EQ(answered.value(), other);

    auto detached = list({});
    // Losing the link ends the wait at once. The 60 seconds that follow show that its timer can no
    // longer turn the result into a time-out.
    pair.unlink();
    EXPECT_EQ(codeOf(detached), "connection_lost");
    clock.advance(60s);
    clock.runUntilIdle();
    EXPECT_EQ(codeOf(detached), "connection_lost");
}

}  // namespace
}  // namespace lumorra::protocol
