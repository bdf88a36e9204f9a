/*
 * Checks the receiving side of clipboard transfer, which puts an offer and its numbered chunks
 * back together into one content. An offer opens a transfer, chunks must follow in order from
 * index 0, and the last one triggers the size and hash checks. Each frame yields one of four
 * outcomes: pending, ignored, rejected or complete. The assembler holds one transfer at a time,
 * and a rejection or completion ends it, so later chunks of that transfer are ignored. Most tests
 * cut real content with the codec; handmade frames serve for sequences the codec would not send.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardAssembler.h"

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Assembler = RemoteClipboardAssembler;
using Bytes = std::vector<std::uint8_t>;
using Frame = RemoteClipboardFrame;
using Frames = std::vector<Frame>;

const Assembler::Outcome kPending = Assembler::Pending{};
const Assembler::Outcome kIgnored = Assembler::Ignored{};

Assembler::Outcome rejected(const std::string& changeId, RemoteClipboardReason reason) {
    return Assembler::Rejected{changeId, std::move(reason)};
}

// The bytes only need to be repeatable, not a real image. The term i / 256 matters: i * 13 alone
// repeats after 256 bytes, so full chunks of 16,384 bytes would be identical and a swap would go
// unnoticed. The seed keeps two contents apart.
RemoteClipboardContent png(std::size_t size, std::uint8_t seed = 0) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 256);
    return {"public.png", std::move(data)};
}

// Takes byte count and chunk count separately, so a test can announce numbers that the chunks sent
// later do not honour.
Frame offer(const std::string& changeId, const std::string& type, std::int64_t byteCount, std::int64_t chunkCount,
            const std::string& sha256 = std::string(64, '0')) {
    return {Frame::Offer{{changeId, type, byteCount, sha256}, chunkCount}};
}

Frame chunk(const std::string& changeId, std::int64_t index, Bytes data) {
    return {Frame::Chunk{changeId, index, std::move(data)}};
}

// There is no queue: the second offer replaces the first transfer, whose remaining chunk must not
// end up in the new buffer.
TEST(RemoteClipboardAssembler, NewOfferAbandonsTheTransferInProgress) {
    Assembler assembler(RemoteClipboardHello(true));
    // 40,000 bytes make an offer and three chunks (16,384 + 16,384 + 7,232), so a[3] is the last
    // frame. The 20,000 bytes of b make an offer and two chunks.
    const Frames a = RemoteClipboardCodec::frames(png(40'000, 1), "a");
    const RemoteClipboardContent bContent = png(20'000, 2);
    const Frames b = RemoteClipboardCodec::frames(bContent, "b");
    EXPECT_EQ(assembler.receive(a[0]), kPending);
    EXPECT_EQ(assembler.receive(a[1]), kPending);
    EXPECT_EQ(assembler.receive(a[2]), kPending);

    EXPECT_EQ(assembler.receive(b[0]), kPending);
    // Two chunks of a had been collected by now; the new offer has to clear them before b[1]
    // arrives.
    EXPECT_TRUE(assembler.buffer().empty());
    EXPECT_EQ(assembler.receive(a[3]), kIgnored);
    EXPECT_EQ(assembler.receive(b[1]), kPending);
    EXPECT_EQ(assembler.receive(b[2]), (Assembler::Outcome{Assembler::Complete{"b", bContent}}));
    EXPECT_FALSE(assembler.isReceiving());
    // A late chunk after completion is ignored too.
    EXPECT_EQ(assembler.receive(b[2]), kIgnored);
}

// An offer is judged before any data arrives, against the limits of the receiving side, with
// separate maxima for text and images.
TEST(RemoteClipboardAssembler, OffersAgainstThisSidesLimits) {
    Assembler off(RemoteClipboardHello(false));
    EXPECT_EQ(off.receive(offer("d", "public.png", 10, 1)), rejected("d", RemoteClipboardReason::disabled()));
    EXPECT_FALSE(off.isReceiving());

    Assembler full(RemoteClipboardHello(true));
    // The byte counts are exactly the default maxima, and both match full chunks: 64 * 16,384 =
    // 1,048,576 and 256 * 16,384 = 4,194,304.
    EXPECT_EQ(full.receive(offer("t", "public.utf8-plain-text", 1'048'576, 64)), kPending);
    EXPECT_EQ(full.receive(offer("p", "public.png", 4'194'304, 256)), kPending);
    EXPECT_EQ(full.metadata()->changeId, "p");

    // The last two numbers are the maxima for text and image. Text of 10 bytes passes and 11 is
    // too large, and an image of 21 exceeds 20.
    Assembler small(RemoteClipboardHello(true, 1, 10, 20));
    EXPECT_EQ(small.receive(offer("t", "public.utf8-plain-text", 11, 1)), rejected("t", RemoteClipboardReason::tooLarge()));
    EXPECT_EQ(small.receive(offer("p", "public.png", 21, 1)), rejected("p", RemoteClipboardReason::tooLarge()));
    EXPECT_EQ(small.receive(offer("t", "public.utf8-plain-text", 10, 1)), kPending);
    // Even a refused offer drops what was in progress.
    EXPECT_EQ(small.receive(offer("p", "public.png", 21, 1)), rejected("p", RemoteClipboardReason::tooLarge()));
    // This chunk would have completed "t" in size, but the refused offer has already removed that
    // transfer.
    EXPECT_EQ(small.receive(chunk("t", 0, Bytes(10, 1))), kIgnored);

    // Ten bytes are well within the limits, so the refusal is due to the type, and its reason is
    // invalid rather than tooLarge.
    EXPECT_EQ(full.receive(offer("j", "public.jpeg", 10, 1)), rejected("j", RemoteClipboardReason::invalid()));
}

// Tightening the limits and switching off act differently: the first leaves a running transfer
// alone, the second ends it at once.
TEST(RemoteClipboardAssembler, SwitchingOffDropsTheTransfer) {
    Assembler assembler(RemoteClipboardHello(true));
    const Frames frames = RemoteClipboardCodec::frames(png(20'000), "c");
    EXPECT_EQ(assembler.receive(frames[0]), kPending);
    // Five bytes is far below the 20,000 in progress, so a renewed check of the running transfer
    // would show up here.
    assembler.updateLimits(RemoteClipboardHello(true, 1, 5, 5));
    EXPECT_TRUE(assembler.isReceiving());  // new limits govern the next offer only
    assembler.updateLimits(RemoteClipboardHello(false));
    EXPECT_FALSE(assembler.isReceiving());
    EXPECT_EQ(assembler.receive(frames[1]), kIgnored);
    // Sending the offer again gets an answer that names the change, whereas the stray chunk before
    // it was dropped without one.
    EXPECT_EQ(assembler.receive(frames[0]), rejected("c", RemoteClipboardReason::disabled()));
}

// A chunk means something only within a transfer with the same change id. Hello, result and
// skipped frames belong to other parts of the exchange and leave the assembler as it was.
TEST(RemoteClipboardAssembler, OtherFramesAndStrayChunksAreIgnored) {
    Assembler assembler(RemoteClipboardHello(true));
    EXPECT_EQ(assembler.receive(chunk("x", 0, Bytes(3, 1))), kIgnored);
    EXPECT_EQ(assembler.receive(Frame{RemoteClipboardHello(false)}), kIgnored);
    EXPECT_EQ(assembler.receive(Frame{Frame::Result{"x", true}}), kIgnored);
    EXPECT_EQ(assembler.receive(Frame{Frame::Skipped{"public.png", 1, RemoteClipboardReason::tooLarge()}}), kIgnored);
    EXPECT_EQ(assembler.limits(), RemoteClipboardHello(true));  // a peer's hello is no limit of ours

    EXPECT_EQ(assembler.receive(offer("x", "public.png", 6, 2)), kPending);
    EXPECT_EQ(assembler.receive(chunk("y", 0, Bytes(3, 1))), kIgnored);
    // The foreign chunk had index 0, the very index awaited, so only the change id kept it from
    // being counted for "x".
    EXPECT_EQ(assembler.nextIndex(), 0);
    EXPECT_TRUE(assembler.isReceiving());
}

// Each block breaks one rule with a new assembler, and in each the transfer is gone after the
// rejection.
TEST(RemoteClipboardAssembler, BrokenTransfersAreInvalid) {
    const Frames frames = RemoteClipboardCodec::frames(png(40'000), "c");
    {
        Assembler assembler(RemoteClipboardHello(true));
        EXPECT_EQ(assembler.receive(frames[0]), kPending);
        // Chunks carry no offset and are appended as they come, so a gap cannot be filled later
        // and the transfer ends at once.
        EXPECT_EQ(assembler.receive(frames[2]), rejected("c", RemoteClipboardReason::invalid()));  // index 1 first
        EXPECT_FALSE(assembler.isReceiving());
        EXPECT_EQ(assembler.receive(frames[1]), kIgnored);
    }
    {
        // Two chunks announced, both too short for the byte count.
        Assembler assembler(RemoteClipboardHello(true));
        EXPECT_EQ(assembler.receive(offer("s", "public.png", 30, 2)), kPending);
        EXPECT_EQ(assembler.receive(chunk("s", 0, Bytes(10, 1))), kPending);
        // The chunk count is met, but only 20 of the 30 announced bytes are there. The shortfall
        // becomes certain with the last chunk, which is why the first one was still pending.
        EXPECT_EQ(assembler.receive(chunk("s", 1, Bytes(10, 1))), rejected("s", RemoteClipboardReason::invalid()));
        EXPECT_FALSE(assembler.isReceiving());
    }
    {
        // A chunk past the announced size is refused before it is appended.
        Assembler assembler(RemoteClipboardHello(true));
        EXPECT_EQ(assembler.receive(offer("l", "public.png", 12, 2)), kPending);
        EXPECT_EQ(assembler.receive(chunk("l", 0, Bytes(10, 1))), kPending);
        EXPECT_EQ(assembler.buffer().size(), 10u);
        EXPECT_EQ(assembler.receive(chunk("l", 1, Bytes(3, 1))), rejected("l", RemoteClipboardReason::invalid()));
        EXPECT_TRUE(assembler.buffer().empty());
        // These 2 bytes would have fitted exactly (10 + 2 = 12), yet a rejected transfer cannot be
        // resumed; it takes a new offer.
        EXPECT_EQ(assembler.receive(chunk("l", 1, Bytes(2, 1))), kIgnored);
    }
}

// The hash covers the whole content, so damage in the first chunk surfaces only when the third has
// arrived. Until then the outcome is pending.
TEST(RemoteClipboardAssembler, DigestMismatchOnlyAfterTheLastChunk) {
    Frames frames = RemoteClipboardCodec::frames(png(40'000), "h");
    // Flips one bit and keeps the length, so the order and size checks pass and only the hash can
    // notice. Index 1 is the first chunk because index 0 is the offer.
    std::get<Frame::Chunk>(frames[1].value).data[100] ^= 0x01;
    Assembler assembler(RemoteClipboardHello(true));
    EXPECT_EQ(assembler.receive(frames[0]), kPending);
    EXPECT_EQ(assembler.receive(frames[1]), kPending);
    EXPECT_EQ(assembler.receive(frames[2]), kPending);
    EXPECT_EQ(assembler.receive(frames[3]), rejected("h", RemoteClipboardReason::hashMismatch()));
    EXPECT_FALSE(assembler.isReceiving());
}

}  // namespace
}  // namespace lumorra::protocol
