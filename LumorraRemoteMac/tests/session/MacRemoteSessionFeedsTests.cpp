/*
 * Runs a session against fakes and checks what it feeds its peer: cursor states, clipboard offers
 * and the wallpaper, plus the display list report. SetUp leaves a hook that puts the test's own
 * pasteboard, pictures, cursor appearance and loader into the services when these are built.
 * Session tests then call connect(), move time by hand on the clock and decode what the fake peer
 * recorded. The wallpaper and display list tests need no running session: they run the feed alone
 * with a peer of their own.
 */
#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/async/Call.h"
#include "LumorraPlatform/testing/clipboard/FakePasteboardImages.h"
#include "LumorraPlatform/testing/clipboard/MemoryPasteboard.h"
#include "LumorraPlatform/testing/desktop/FixedDesktopPictureSource.h"
#include "LumorraPlatform/testing/input/SettableCursorSource.h"
#include "LumorraRemoteMac/input/HostCursorAppearance.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaper.h"

#include <filesystem>
#include <fstream>

namespace lumorra::host {

// Runs the session's feeds where a test needs them directly.
struct MacRemoteSessionFeedsProbe {
    static core::asio::awaitable<void> sendWallpaper(std::string known, std::shared_ptr<MacRemotePeer> peer,
                                                     std::shared_ptr<const MacRemoteSessionParts> parts) {
        return MacRemoteSession::sendWallpaper(std::move(known), std::move(peer), std::move(parts));
    }
    // An applied pointer input's echo, on the session's strand.
    static core::asio::awaitable<void> echoCursor(std::shared_ptr<MacRemoteSession> s, protocol::RemoteInputReceipt receipt) {
        // Captured by value because this is a plain function, not a coroutine: its parameters are
        // gone once it returns, while the awaitable may run later.
        auto op = [s, receipt]() { return s->sendCursorStateIfAvailable(receipt); };
        return core::call(s->strand(), std::move(op));
    }
};

namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;
using FeedsProbe = MacRemoteSessionFeedsProbe;
using Kind = RemoteTransportEvent::Kind;
using protocol::RemoteClipboardCodec;
using protocol::RemoteClipboardFrame;
using protocol::RemoteHostMessage;
using protocol::RemoteWallpaper;
using Bytes = std::vector<std::uint8_t>;

const fs::path kFixture = fs::path(LUMORRA_REMOTE_MAC_FIXTURES) / "wallpaper.jpg";

class MacRemoteSessionFeedsTest : public MacRemoteSessionCursorTest {
protected:
    void SetUp() override {
        showCursors();
        // services() calls this hook last, so these values win over its defaults. The members are
        // read at that moment, which lets a test set loader long after SetUp.
        adjustServices = [this](MacRemoteSessionServices& s) {
            s.cursorAppearance = appearance;
            s.pasteboard = board;
            s.pasteboardImages = images;
            s.desktopPicture = pictures;
            s.loadWallpaperImage = loader;
        };
    }
    void TearDown() override {
        // Tests that never connect leave session null. The cursor pump test has already finished
        // its session, so finish runs a second time there and has to tolerate it.
        if (session) run(session->finish("done", false, false));
    }
    // Runs a session on the room's socket and connects its peer: streaming starts.
    void connect(HostClaimedSession claim) { startStreaming(std::move(claim), std::nullopt, room, session, runTask); }
    // Rebuilt from the peer's whole message list at every call, so counts grow through a test and
    // an index keeps naming the same message.
    std::vector<protocol::RemoteCursorState> cursorsSent() const {
        std::vector<protocol::RemoteCursorState> out;
        for (const auto& message : peer->hostMessages()) {
            if (const auto* cursor = std::get_if<RemoteHostMessage::Cursor>(&message.value)) out.push_back(cursor->cursor);
        }
        return out;
    }
    void pumpPeriods(int periods) {
        // Moves one pause at a time instead of in one jump, so the pump can look at the cursor and
        // set its next wait before time goes on.
        for (int i = 0; i < periods; ++i) clock.advance(MacRemoteSession::cursorPumpPause);
    }
    std::size_t offersSent() const {
        std::size_t offers = 0;
        for (const auto& bytes : peer->clipboardFrames()) {
            // The bool adds 0 or 1, so frames of other kinds, such as a hello, are decoded but not
            // counted.
            offers += std::holds_alternative<RemoteClipboardFrame::Offer>(RemoteClipboardCodec::decode(bytes).value);
        }
        return offers;
    }
    void copy(const std::string& text) { board->place({{"public.utf8-plain-text", {text.begin(), text.end()}}}); }
    // The wallpaper send on its own, with a peer of its own.
    std::shared_ptr<FakePeer> sendWallpaper(std::string known, std::optional<std::size_t> failFrom = std::nullopt) {
        // Events from this peer go nowhere, and the fixture's own peer stays untouched.
        auto wallpaperPeer = std::make_shared<FakePeer>([](RemoteTransportEvent) {});
        // The index counts from zero: with 1, frame 0 gets through and frame 1 is the first to
        // fail.
        if (failFrom) wallpaperPeer->failWallpaperFramesFrom(*failFrom);
        // Services are built afresh for every send, so a picture or loader changed between two
        // sends takes effect in the second.
        auto parts = std::make_shared<MacRemoteSessionParts>(services());
        // A failed send is expected to be traced, not thrown, so the coroutine succeeds even with
        // failFrom set. EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(run(FeedsProbe::sendWallpaper(std::move(known), wallpaperPeer, parts)).succeeded());
        return wallpaperPeer;
    }
    // Counts lines equal to the whole text, not those that contain it, over everything logged so
    // far in the test.
    std::size_t linesOf(std::string_view line) const {
        // Kept in a local so that begin and end come from the same vector.
        const auto lines = diag->lines();
        return std::count(lines.begin(), lines.end(), line);
    }

    std::shared_ptr<lumorra::testing::MemoryPasteboard> board = std::make_shared<lumorra::testing::MemoryPasteboard>();
    std::shared_ptr<lumorra::testing::FakePasteboardImages> images =
        std::make_shared<lumorra::testing::FakePasteboardImages>();
    std::shared_ptr<lumorra::testing::FixedDesktopPictureSource> pictures =
        std::make_shared<lumorra::testing::FixedDesktopPictureSource>();
    // Empty unless a test sets it; the wallpaper test expects the picture to be loaded and sent
    // even so.
    std::function<std::optional<HostCoverImage>(const fs::path&)> loader;
    std::shared_ptr<FakeSocket> room;
    std::shared_ptr<MacRemoteSession> session;
    // Declared after session, so it is destroyed before it.
    std::optional<lumorra::testing::TestTask<void>> runTask;
};

HostClaimedSession spriteClaim(std::vector<std::string> scopes) {
    auto claim = claimWith(std::move(scopes));
    claim.supportsSpriteCursor = true;
    return claim;
}

TEST_F(MacRemoteSessionFeedsTest, TheCursorPumpSendsOnlyChangesAndAnEchoAlwaysCarriesItsReceipt) {
    connect(spriteClaim({"view", "input"}));
    ASSERT_EQ(cursorsSent().size(), 1u);  // the state at streaming start
    EXPECT_EQ(cursorsSent()[0].kind, "arrow");
    pumpPeriods(10);
    EXPECT_EQ(cursorsSent().size(), 1u);

    // The fake changes silently, so the new shape goes out when the pump next looks, within one
    // period.
    cursors->currentImage = ibeam;
    pumpPeriods(1);
    ASSERT_EQ(cursorsSent().size(), 2u);
    EXPECT_EQ(cursorsSent()[1].kind, "ibeam");
    pumpPeriods(10);
    EXPECT_EQ(cursorsSent().size(), 2u);

    // The shape is still the ibeam already sent, so the pump would stay quiet. The echo goes out
    // regardless, taking the count from 2 to 3, because it has a receipt to deliver.
    ASSERT_TRUE(run(FeedsProbe::echoCursor(session, {7, 2})).succeeded());
    ASSERT_EQ(cursorsSent().size(), 3u);
    EXPECT_EQ(cursorsSent()[2].inputReceipt, (protocol::RemoteInputReceipt{7, 2}));
    EXPECT_EQ(cursorsSent()[2].kind, "ibeam");

    // A stopped session's pump ends: nothing more however the cursor moves.
    run(session->finish("done", false, false));
    cursors->currentImage = arrow;
    pumpPeriods(3);
    EXPECT_EQ(cursorsSent().size(), 3u);
}

// Tries both ways a cursor could go out, a changed shape seen by the pump and an input echo. The
// claim lacks the sprite cursor flag, so the echo must succeed and yet send nothing.
TEST_F(MacRemoteSessionFeedsTest, WithoutTheLocalOverlayNoCursorIsEverSent) {
    connect(claimWith({"view", "input"}));
    cursors->currentImage = ibeam;
    pumpPeriods(10);
    ASSERT_TRUE(run(FeedsProbe::echoCursor(session, {7, 2})).succeeded());
    EXPECT_TRUE(cursorsSent().empty());
}

TEST_F(MacRemoteSessionFeedsTest, WhatTheBoardHeldAtTheStartIsNotOfferedAndTheNextChangeIsOfferedOnce) {
    // Must come before connect(): the session takes the board's content at its start as already
    // known.
    copy("on the board before the session");
    connect(claimWith({"view", "clipboard"}));
    const auto clipboard = Probe::clipboard(*session);
    ASSERT_TRUE(clipboard);
    // The peer's hello makes the clipboard available. Without it the zero counts below would prove
    // nothing, since there would be nobody to offer to.
    ASSERT_TRUE(run(clipboard->receive(RemoteClipboardCodec::encode(RemoteClipboardFrame{protocol::RemoteClipboardHello(true)})))
                    .succeeded());
    ASSERT_TRUE(run(clipboard->isAvailable()).value());
    clock.advance(2s);
    EXPECT_EQ(offersSent(), 0u);
    copy("on the board before the session");  // copied again: the board moves, the content is the start's
    // A full watch interval, so the watcher has had its chance to see the change before the count
    // is read.
    clock.advance(MacRemoteSession::clipboardWatchInterval);
    EXPECT_EQ(offersSent(), 0u);

    copy("copied during the session");
    clock.advance(MacRemoteSession::clipboardWatchInterval);
    EXPECT_EQ(offersSent(), 1u);
    // More time with an unchanged board must not repeat the offer.
    clock.advance(2s);
    EXPECT_EQ(offersSent(), 1u);
}

TEST_F(MacRemoteSessionFeedsTest, ACatalogueThatCannotBeReadIsTracedAndNothingIsSent) {
    auto listPeer = std::make_shared<FakePeer>([](RemoteTransportEvent) {});
    screens->queueAnswer(lumorra::testing::ScriptedScreenCapture::Failure{"LumorraCapture", 3});
    auto failed = run(MacRemoteSession::reportDisplayCatalog(listPeer, "1", content, diag));
    // The failure comes back as a false result, not as an exception, so the run itself succeeds.
    ASSERT_TRUE(failed.succeeded());
    EXPECT_FALSE(failed.value());
    EXPECT_TRUE(listPeer->hostMessages().empty());
    ASSERT_FALSE(diag->lines().empty());
    EXPECT_TRUE(diag->lines().back().starts_with("display list report failed: ")) << diag->lines().back();
    // The line has to be longer than its prefix, that is, it must also carry some text on the
    // cause.
    EXPECT_GT(diag->lines().back().size(), std::string_view("display list report failed: ").size());
}

TEST_F(MacRemoteSessionFeedsTest, TheWallpaperGoesInOrderedChunksOfTheReencodedPicture) {
    ASSERT_TRUE(fs::exists(kFixture));
    const fs::path picture = home.path() / "wallpaper.jpg";
    // Works on a copy because the last case below changes the file's write time, which must not
    // happen to the shared fixture.
    fs::copy_file(kFixture, picture);
    pictures->picture = picture;
    const auto image = HostCoverCapture::loadImage(picture);
    ASSERT_TRUE(image);
    // The expected bytes come from the same load and encode steps as the send's, so the comparison
    // below relies on equal input giving equal output.
    const auto encoded = HostCoverCapture::encode(*image);
    ASSERT_TRUE(encoded);
    // Taken after the copy and before the write time is changed, so it names the version that the
    // first sends carry.
    const std::string version = HostCoverCapture::fingerprint(picture);

    const auto frames = sendWallpaper("")->wallpaperFrames();
    // Rounds up so that a partly filled last chunk counts. With a chunk size of 1000, say, 2500
    // bytes give 3499 / 1000 = 3 chunks, and exactly 2000 give 2999 / 1000 = 2.
    const std::size_t chunks = (encoded->size() + RemoteWallpaper::chunkBytes - 1) / RemoteWallpaper::chunkBytes;
    ASSERT_GE(chunks, 3u);  // the failure case below needs a third chunk
    ASSERT_EQ(frames.size(), chunks);
    RemoteWallpaper::Receiver receiver;
    std::optional<RemoteWallpaper::Picture> received;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto chunk = RemoteWallpaper::Chunk::decode(frames[i]);
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->index, static_cast<std::int64_t>(i));
        EXPECT_EQ(chunk->version, version);
        // Overwritten for every frame, so the check after the loop sees the answer to the last
        // one, when the picture should be complete.
        received = receiver.receive(frames[i]);
    }
    ASSERT_TRUE(received);
    EXPECT_EQ(received->jpeg, *encoded);
    EXPECT_EQ(received->version, version);

    // The controller already shows this version.
    EXPECT_TRUE(sendWallpaper(version)->wallpaperFrames().empty());

    // A send that fails on the second chunk is traced and goes no further.
    EXPECT_EQ(sendWallpaper("", 1)->wallpaperFrames().size(), 1u);
    EXPECT_EQ(linesOf("wallpaper send failed"), 1u);

    // The file changes while it is encoded: the frames would name a version that is gone.
    loader = [](const fs::path& file) {
        // Runs in the middle of the send, so the file's version differs before and after the load.
        fs::last_write_time(file, fs::last_write_time(file) + 1s);
        return HostCoverCapture::loadImage(file);
    };
    EXPECT_TRUE(sendWallpaper("")->wallpaperFrames().empty());
    EXPECT_EQ(linesOf("wallpaper read or encode failed"), 1u);
    // Still the one from the earlier case: a changed file counts as a read or encode failure, and
    // the send is never tried.
    EXPECT_EQ(linesOf("wallpaper send failed"), 1u);
}

TEST_F(MacRemoteSessionFeedsTest, AWallpaperThatCannotBeFoundOrDecodedIsTraced) {
    EXPECT_TRUE(sendWallpaper("")->wallpaperFrames().empty());  // no picture named
    pictures->picture = home.path() / "missing.jpg";
    EXPECT_TRUE(sendWallpaper("")->wallpaperFrames().empty());
    // Both cases above leave the same line, one with no path at all and one with a path to no
    // file.
    EXPECT_EQ(linesOf("wallpaper source unavailable"), 2u);

    const fs::path notAPicture = home.path() / "notes.jpg";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // send reads it.
    std::ofstream(notAPicture) << "not a picture";
    pictures->picture = notAPicture;
    EXPECT_TRUE(sendWallpaper("")->wallpaperFrames().empty());
    // This file exists, so its source is found and the failure moves on to the decoding step with
    // its different line.
    EXPECT_EQ(linesOf("wallpaper read or encode failed"), 1u);
}

}  // namespace
}  // namespace lumorra::host
