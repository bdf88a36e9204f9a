#include "LumorraRemoteMac/privacy/HostCoverPublisher.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/text/Hex.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::TestTask;
using protocol::RemoteHostCoverEvent;

const std::vector<std::uint8_t> kJpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x01};
const std::string kJpegSha = core::hexEncode(core::Sha256::hash(kJpeg));

HostPresenceReceipt receipt(std::optional<HostCoverState> cover, std::string hostID = "host-1", std::int64_t version = 3) {
    return HostPresenceReceipt(std::move(hostID), version, 0, std::move(cover), std::nullopt, std::nullopt);
}

class HostCoverPublisherTest : public ::testing::Test {
protected:
    HostCoverPublisherTest() { clock.attach(io); }

    // Publishes and runs everything that is due now; answers whether the call has returned.
    bool publish(RemoteHostCoverEvent event, HostPresenceReceipt presence) {
        tasks.emplace_back(io.get_executor(), publisher.publish(event, std::move(presence)));
        clock.runUntilIdle();
        return tasks.back().done();
    }
    std::size_t uploadsAfter(RemoteHostCoverEvent event, HostPresenceReceipt presence) {
        const auto before = uploads.size();
        EXPECT_TRUE(publish(event, std::move(presence)));
        return uploads.size() - before;
    }
    std::optional<HostCoverPublisher::Upload> last() {
        TestTask<std::optional<HostCoverPublisher::Upload>> task(io.get_executor(), publisher.lastUpload());
        clock.runUntilIdle();
        return task.value();
    }

    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::optional<std::string> fingerprint = "wallpaper-1";
    std::optional<HostCoverSnapshot> snapshot = HostCoverSnapshot{kJpeg, "wallpaper-1"};
    int captures = 0;
    std::vector<HostPresenceReceipt> uploads;
    std::optional<core::Duration> holdUpload;
    bool failUpload = false;
    HostCoverPublisher publisher{
        io.get_executor(), [this] { return fingerprint; },
        [this]() -> core::asio::awaitable<std::optional<HostCoverSnapshot>> {
            ++captures;
            co_return snapshot;
        },
        [this](std::vector<std::uint8_t> jpeg, HostPresenceReceipt presence) -> core::asio::awaitable<void> {
            EXPECT_EQ(jpeg, snapshot->jpeg);
            uploads.push_back(presence);
            if (holdUpload) co_await core::Timer(clock).wait(*holdUpload);
            if (failUpload) throw core::Error("upload_failed");
        },
        clock};
    std::vector<TestTask<void>> tasks;
};

TEST_F(HostCoverPublisherTest, WithoutACoverStateTheSameCoverGoesUpAgainAfterADay) {
    ASSERT_EQ(uploadsAfter(RemoteHostCoverEvent::bound, receipt(std::nullopt)), 1u);
    const auto confirmedAt = clock.wall();
    EXPECT_EQ(last(), (HostCoverPublisher::Upload{"host-1", 3, "wallpaper-1", kJpegSha, confirmedAt}));
    clock.advance(86'399s);
    EXPECT_EQ(uploadsAfter(RemoteHostCoverEvent::idleTick, receipt(std::nullopt)), 0u);
    clock.advance(1s);
    EXPECT_EQ(uploadsAfter(RemoteHostCoverEvent::idleTick, receipt(std::nullopt)), 1u);
}

TEST_F(HostCoverPublisherTest, AnUploadFollowsEveryDifferenceFromTheLastOne) {
    struct Case {
        const char* what;
        HostPresenceReceipt presence;
        std::string fingerprint;
        std::size_t uploads;
    };
    const Case cases[] = {
        {"the service holds this cover", receipt(HostCoverState{kJpegSha}), "wallpaper-1", 0},
        {"another cover digest", receipt(HostCoverState{std::string(64, '0')}), "wallpaper-1", 1},
        {"a cover state without a digest", receipt(HostCoverState{std::nullopt}), "wallpaper-1", 1},
        {"a new credential version", receipt(HostCoverState{kJpegSha}, "host-1", 4), "wallpaper-1", 1},
        {"another host", receipt(HostCoverState{kJpegSha}, "host-2"), "wallpaper-1", 1},
        {"another wallpaper", receipt(HostCoverState{kJpegSha}), "wallpaper-2", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fingerprint = "wallpaper-1";
        snapshot->fingerprint = "wallpaper-1";
        ASSERT_EQ(uploadsAfter(RemoteHostCoverEvent::bound, receipt(std::nullopt, "reset")), 1u);
        ASSERT_EQ(uploadsAfter(RemoteHostCoverEvent::bound, receipt(std::nullopt)), 1u);
        fingerprint = c.fingerprint;
        snapshot->fingerprint = c.fingerprint;
        EXPECT_EQ(uploadsAfter(RemoteHostCoverEvent::idleTick, c.presence), c.uploads);
    }
}

TEST_F(HostCoverPublisherTest, NothingGoesUpWithoutAnOccasionAFingerprintOrAnAcceptableCover) {
    EXPECT_EQ(uploadsAfter(RemoteHostCoverEvent::sessionEnded, receipt(std::nullopt)), 0u);
    EXPECT_EQ(captures, 0);
    for (const auto& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        fingerprint = none;
        EXPECT_EQ(uploadsAfter(RemoteHostCoverEvent::bound, receipt(std::nullopt)), 0u);
    }
    EXPECT_EQ(captures, 0);
    fingerprint = "wallpaper-1";
    snapshot->jpeg = {0x89, 'P', 'N', 'G'};
    EXPECT_EQ(uploadsAfter(RemoteHostCoverEvent::bound, receipt(std::nullopt)), 0u);
    snapshot.reset();
    EXPECT_EQ(uploadsAfter(RemoteHostCoverEvent::bound, receipt(std::nullopt)), 0u);
    EXPECT_EQ(captures, 2);
    EXPECT_EQ(last(), std::nullopt);
}

TEST_F(HostCoverPublisherTest, ACallWhileAnUploadRunsReturnsAtOnce) {
    holdUpload = 5s;
    EXPECT_FALSE(publish(RemoteHostCoverEvent::bound, receipt(std::nullopt)));
    EXPECT_TRUE(publish(RemoteHostCoverEvent::idleTick, receipt(HostCoverState{std::string(64, '0')}, "host-2")));
    EXPECT_EQ(uploads.size(), 1u);
    EXPECT_EQ(captures, 1);
    clock.advance(5s);
    EXPECT_TRUE(tasks.front().succeeded());
    EXPECT_EQ(last()->hostID, "host-1");
}

TEST_F(HostCoverPublisherTest, AFailedUploadKeepsTheLastRecordAndALaterCallTriesAgain) {
    ASSERT_EQ(uploadsAfter(RemoteHostCoverEvent::bound, receipt(std::nullopt)), 1u);
    const auto first = last();
    failUpload = true;
    EXPECT_EQ(uploadsAfter(RemoteHostCoverEvent::idleTick, receipt(HostCoverState{std::nullopt}, "host-1", 4)), 1u);
    EXPECT_TRUE(tasks.back().succeeded());
    EXPECT_EQ(last(), first);
    failUpload = false;
    EXPECT_EQ(uploadsAfter(RemoteHostCoverEvent::idleTick, receipt(HostCoverState{std::nullopt}, "host-1", 4)), 1u);
    EXPECT_EQ(last()->credentialVersion, 4);
}

}  // namespace
}  // namespace lumorra::host
