#include "LumorraRemoteMac/clipboard/MacClipboardSyncDriver.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/clipboard/FakePasteboardImages.h"
#include "LumorraPlatform/testing/clipboard/MemoryPasteboard.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::FakePasteboardImages;
using lumorra::testing::ManualClock;
using lumorra::testing::MemoryPasteboard;
using lumorra::testing::TestTask;
using protocol::RemoteClipboardCodec;
using protocol::RemoteClipboardContent;
using protocol::RemoteClipboardFrame;
using protocol::RemoteClipboardSession;
using Clipboard = MacPasteboardClipboard;
namespace asio = core::asio;

// A host session whose peer said hello, over a channel that keeps what it is given, with the board's
// watch every 500 ms and the driver in between, all on the manual clock.
class MacClipboardSyncDriverTest : public ::testing::Test {
protected:
    MacClipboardSyncDriverTest() {
        session = RemoteClipboardSession::create(
            runtime.workers(), RemoteClipboardSession::Role::host, true, 40ms, 20s,
            [this](std::vector<std::uint8_t> bytes) -> asio::awaitable<void> {
                sent.push_back(RemoteClipboardCodec::decode(bytes));
                co_return;
            },
            MacClipboardSyncDriver::apply(board, images, runtime.main()),
            [](protocol::RemoteClipboardEvent) -> asio::awaitable<void> { co_return; }, clock, random);
        await(session->receive(RemoteClipboardCodec::encode(RemoteClipboardFrame{protocol::RemoteClipboardHello(true)})));
    }
    ~MacClipboardSyncDriverTest() override {
        if (watch) {
            watch->cancel();
            clock.runUntilIdle();
        }
    }

    void await(asio::awaitable<void> op) {
        TestTask<> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.succeeded());
    }
    void forward(Clipboard::Observation observation) {
        await(MacClipboardSyncDriver::forward(std::move(observation), *session));
    }
    void startWatch() {
        await(session->setBaseline(MacClipboardSyncDriver::baselineDigest(board, images)));
        Clipboard::Handler handler = [this](Clipboard::Observation observation) -> asio::awaitable<void> {
            co_await MacClipboardSyncDriver::forward(std::move(observation), *session);
        };
        watch = std::make_unique<TestTask<>>(runtime.main(),
                                             Clipboard::watch(board, images, 500ms, handler, clock, suppression));
        clock.runUntilIdle();
    }
    void copy(const std::string& text) { board.place({{"public.utf8-plain-text", {text.begin(), text.end()}}}); }

    template <class T>
    std::vector<T> sentOf() const {
        std::vector<T> out;
        for (const auto& frame : sent) {
            if (const auto* value = std::get_if<T>(&frame.value)) out.push_back(*value);
        }
        return out;
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    core::SeededRandom random{163};
    MemoryPasteboard board;
    FakePasteboardImages images;
    HostClipboardSuppression suppression;
    std::shared_ptr<RemoteClipboardSession> session;
    std::vector<RemoteClipboardFrame> sent;
    std::unique_ptr<TestTask<>> watch;
};

TEST_F(MacClipboardSyncDriverTest, ForwardsEachKindOfObservation) {
    const auto a = RemoteClipboardContent::text("a");
    await(session->setBaseline(a.sha256()));
    forward({Clipboard::Changed{{a}}});
    EXPECT_TRUE(sent.empty());  // the baseline
    forward({Clipboard::Changed{{Clipboard::Nothing{}}}});  // a file copy clears what was observed
    forward({Clipboard::Changed{{a}}});
    EXPECT_EQ(sentOf<RemoteClipboardFrame::Offer>().size(), 1u);

    const auto b = RemoteClipboardContent::text("b");
    forward({Clipboard::Quiet{b.sha256()}});
    forward({Clipboard::Changed{{b}}});
    EXPECT_EQ(sentOf<RemoteClipboardFrame::Offer>().size(), 1u);

    forward({Clipboard::Changed{{Clipboard::Oversize{"public.png", 5'000'000, std::string(64, 'c')}}}});
    EXPECT_EQ(sentOf<RemoteClipboardFrame::Skipped>(),
              (std::vector<RemoteClipboardFrame::Skipped>{
                  {"public.png", 5'000'000, protocol::RemoteClipboardReason::tooLarge()}}));
}

TEST_F(MacClipboardSyncDriverTest, AUserCopyGoesOutOnceAndTheStartingClipboardNot) {
    copy("already there");
    startWatch();
    clock.advance(1s);
    EXPECT_TRUE(sent.empty());
    copy("mine");
    clock.advance(500ms);
    copy("mine");
    clock.advance(500ms);
    const auto offers = sentOf<RemoteClipboardFrame::Offer>();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].metadata.sha256, RemoteClipboardContent::text("mine").sha256());
}

TEST_F(MacClipboardSyncDriverTest, AnOversizedCopyIsAnnouncedOnce) {
    startWatch();
    copy(std::string(2'097'152, 'x'));
    clock.advance(500ms);
    copy(std::string(2'097'152, 'x'));
    clock.advance(500ms);
    EXPECT_EQ(sentOf<RemoteClipboardFrame::Skipped>(),
              (std::vector<RemoteClipboardFrame::Skipped>{
                  {"public.utf8-plain-text", 2'097'152, protocol::RemoteClipboardReason::tooLarge()}}));
    EXPECT_TRUE(sentOf<RemoteClipboardFrame::Offer>().empty());
}

TEST_F(MacClipboardSyncDriverTest, CopiesAroundASuppressionWindowAreNeverSent) {
    startWatch();
    const auto token = suppression.begin();
    copy("resolver");
    suppression.end(token);
    clock.advance(500ms);
    EXPECT_TRUE(sent.empty());
    copy("resolver");  // the same payload copied again later
    clock.advance(500ms);
    EXPECT_TRUE(sent.empty());
}

TEST_F(MacClipboardSyncDriverTest, AReceivedPayloadIsWrittenOnMainAndNotSentBack) {
    startWatch();
    const auto content = RemoteClipboardContent::text("from the phone");
    for (const auto& frame : RemoteClipboardCodec::frames(content, "peer-1")) {
        await(session->receive(RemoteClipboardCodec::encode(frame)));
    }
    EXPECT_EQ(board.contents().at("public.utf8-plain-text"), content.data());
    clock.advance(1s);
    EXPECT_EQ(sent, (std::vector<RemoteClipboardFrame>{RemoteClipboardFrame{RemoteClipboardFrame::Result{"peer-1", true}}}));
}

}  // namespace
}  // namespace lumorra::host
