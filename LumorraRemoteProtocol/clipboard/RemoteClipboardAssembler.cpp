/*
 * Rebuilds one clipboard item from an offer and the numbered chunks that follow it. The offer sets
 * metadata_, the chunk count and the buffer; chunks must then arrive in index order, and the last
 * one triggers the size and hash checks. Only one transfer is held at a time, and reset clears it.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardAssembler.h"

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"

namespace lumorra::protocol {

void RemoteClipboardAssembler::updateLimits(const RemoteClipboardHello& limits) {
    limits_ = limits;
    // Disabling drops a transfer in progress, while changed size limits apply only to later
    // offers.
    if (!limits_.enabled) reset();
}

void RemoteClipboardAssembler::reset() noexcept {
    metadata_.reset();
    chunkCount_ = 0;
    nextIndex_ = 0;
    // Gives the memory back: a reserved buffer may be megabytes.
    std::vector<std::uint8_t>().swap(buffer_);
}

RemoteClipboardAssembler::Outcome RemoteClipboardAssembler::receive(const RemoteClipboardFrame& frame) {
    if (const auto* offer = std::get_if<RemoteClipboardFrame::Offer>(&frame.value)) return receiveOffer(*offer);
    if (const auto* chunk = std::get_if<RemoteClipboardFrame::Chunk>(&frame.value)) return receiveChunk(*chunk);
    return Ignored{};
}

RemoteClipboardAssembler::Outcome RemoteClipboardAssembler::receiveOffer(const RemoteClipboardFrame::Offer& offer) {
    // Every offer ends the transfer before it, even if the new one is then rejected.
    reset();
    const RemoteClipboardMetadata& metadata = offer.metadata;
    if (!limits_.enabled) return Rejected{metadata.changeId, RemoteClipboardReason::disabled()};
    std::int64_t limit = 0;
    if (metadata.uniformType == RemoteClipboardPolicy::textType) limit = limits_.maxTextBytes;
    else if (metadata.uniformType == RemoteClipboardPolicy::pngType) limit = limits_.maxImageBytes;
    else return Rejected{metadata.changeId, RemoteClipboardReason::invalid()};
    // Checking the claimed size first keeps the reserve below within the limit.
    if (metadata.byteCount > limit) return Rejected{metadata.changeId, RemoteClipboardReason::tooLarge()};
    metadata_ = metadata;
    chunkCount_ = offer.chunkCount;
    nextIndex_ = 0;
    if (metadata.byteCount > 0) buffer_.reserve(static_cast<std::size_t>(metadata.byteCount));
    return Pending{};
}

RemoteClipboardAssembler::Outcome RemoteClipboardAssembler::receiveChunk(const RemoteClipboardFrame::Chunk& chunk) {
    // Chunks left over from a replaced or rejected transfer are ignored and do not disturb the
    // current one.
    if (!metadata_ || chunk.changeId != metadata_->changeId) return Ignored{};
    const auto byteCount = metadata_->byteCount;
    // A gap, a repeat or too much data ends the whole transfer. With 8 of 10 bytes held, a chunk
    // of 3 makes 11 and is refused.
    if (chunk.index != nextIndex_ ||
        static_cast<std::int64_t>(buffer_.size()) + static_cast<std::int64_t>(chunk.data.size()) > byteCount) {
        reset();
        return Rejected{chunk.changeId, RemoteClipboardReason::invalid()};
    }
    buffer_.insert(buffer_.end(), chunk.data.begin(), chunk.data.end());
    nextIndex_ = chunk.index + 1;
    if (nextIndex_ < chunkCount_) return Pending{};

    // Metadata and data are moved out before reset, which would clear them; the assembler is then
    // ready for the next offer whatever the checks say.
    RemoteClipboardMetadata metadata = std::move(*metadata_);
    std::vector<std::uint8_t> data = std::move(buffer_);
    reset();
    // All chunks can arrive and still hold fewer bytes than announced.
    if (static_cast<std::int64_t>(data.size()) != metadata.byteCount)
        return Rejected{metadata.changeId, RemoteClipboardReason::invalid()};
    std::string digest = RemoteClipboardContent::digest(data);
    if (digest != metadata.sha256) return Rejected{metadata.changeId, RemoteClipboardReason::hashMismatch()};
    return Complete{metadata.changeId, RemoteClipboardContent(metadata.uniformType, std::move(data), std::move(digest))};
}

}  // namespace lumorra::protocol
