/*
 * Holds a picture in one block of memory, laid out as one plane for BGRA or as luma followed by
 * interleaved chroma for 4:2:0. The constructor checks the spec and fixes the layout, and the
 * plane getters read from it. Pixel memory is handed out only between lock and unlock, which keep
 * an atomic count. Attachments are a separate keyed store with a mutex of its own, so they can be
 * used without locking the pixels.
 */
#include "LumorraPlatform/media/PixelBuffer.h"

#include "LumorraPlatform/media/PixelBufferError.h"

#include <limits>
#include <utility>

namespace lumorra::platform {

namespace {

// Large enough for an 8K picture in any of the formats, small enough that no size arithmetic overflows.
constexpr std::int64_t maximumSide = 16384;

// Rounds up to the next multiple of the row alignment. Were that 64, 100 bytes would become 128,
// and 128 would stay 128.
std::size_t alignedRow(std::int64_t bytes) {
    const auto align = static_cast<std::int64_t>(PixelBuffer::rowAlignment);
    return static_cast<std::size_t>((bytes + align - 1) / align * align);
}

}  // namespace

std::string_view fourCharCode(PixelFormat format) noexcept {
    switch (format) {
        case PixelFormat::bgra: return "BGRA";
        case PixelFormat::yuv420VideoRange: return "420v";
        case PixelFormat::yuv420FullRange: return "420f";
    }
    // Reached when the value is none of the enumerators, which a cast can produce.
    return "????";
}

std::string_view PixelBufferError::caseName(PixelBufferErrorKind kind) noexcept {
    switch (kind) {
        case PixelBufferErrorKind::invalidSpec: return "invalidSpec";
        case PixelBufferErrorKind::creationFailed: return "creationFailed";
        case PixelBufferErrorKind::allocationThresholdExceeded: return "allocationThresholdExceeded";
    }
    return "unknown";
}

PixelBuffer::PixelBuffer(PixelBufferSpec spec) : spec_(spec) {
    // Has to come before the layout: the size arithmetic below counts on sides between 1 and
    // maximumSide.
    if (spec.width < 1 || spec.height < 1 || spec.width > maximumSide || spec.height > maximumSide) {
        throw PixelBufferError(PixelBufferErrorKind::invalidSpec,
                               std::to_string(spec.width) + "x" + std::to_string(spec.height));
    }
    switch (spec.format) {
        case PixelFormat::bgra:
            planes_.push_back({spec.width, spec.height, alignedRow(spec.width * 4), 0});
            break;
        case PixelFormat::yuv420VideoRange:
        case PixelFormat::yuv420FullRange: {
            const Plane luma{spec.width, spec.height, alignedRow(spec.width), 0};
            // Chroma has half the luma size, rounded up so that an odd last column or row keeps
            // its colour. A 5x3 picture gets 3x2 chroma samples, and with two bytes per sample a
            // row needs 6 bytes before alignment.
            const std::int64_t chromaWidth = (spec.width + 1) / 2, chromaHeight = (spec.height + 1) / 2;
            // The chroma plane starts right after the last padded luma row, so its offset counts
            // bytesPerRow and not the visible width.
            const Plane chroma{chromaWidth, chromaHeight, alignedRow(chromaWidth * 2),
                               luma.bytesPerRow * static_cast<std::size_t>(luma.height)};
            planes_ = {luma, chroma};
            break;
        }
        default:
            throw PixelBufferError(PixelBufferErrorKind::invalidSpec, "format");
    }
    // Planes lie in rising order of offset, so the end of the last one is the size of the whole
    // block.
    const Plane& last = planes_.back();
    storage_.resize(last.offset + last.bytesPerRow * static_cast<std::size_t>(last.height));
}

std::int64_t PixelBuffer::planeWidth(std::size_t plane) const noexcept {
    // A plane index past the end reads as 0 here and in the two getters below, so callers may
    // probe for planes without an exception.
    return plane < planes_.size() ? planes_[plane].width : 0;
}

std::int64_t PixelBuffer::planeHeight(std::size_t plane) const noexcept {
    return plane < planes_.size() ? planes_[plane].height : 0;
}

std::size_t PixelBuffer::bytesPerRow(std::size_t plane) const noexcept {
    return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}

bool PixelBuffer::lock(PixelBufferLockMode mode) {
    // A refused lock leaves the count as it was, so it must not be paired with an unlock.
    if (!mayLock(mode)) return false;
    locks_.fetch_add(1);
    return true;
}

void PixelBuffer::unlock(PixelBufferLockMode) {
    int held = locks_.load();
    // Lowers the count but stops at zero, so a surplus unlock has no effect. When another thread
    // changes the count in between, the failed exchange reloads held and the check is made again.
    while (held > 0 && !locks_.compare_exchange_weak(held, held - 1)) {
    }
}

std::uint8_t* PixelBuffer::baseAddress(std::size_t plane) noexcept {
    // Null without a lock or for an unknown plane. The pointer leads into storage_, so it must not
    // outlive the buffer, and rows are bytesPerRow apart.
    if (!isLocked() || plane >= planes_.size()) return nullptr;
    return storage_.data() + planes_[plane].offset;
}

const std::uint8_t* PixelBuffer::baseAddress(std::size_t plane) const noexcept {
    if (!isLocked() || plane >= planes_.size()) return nullptr;
    return storage_.data() + planes_[plane].offset;
}

std::optional<PlatformValue> PixelBuffer::attachment(std::string_view key) const {
    std::scoped_lock hold(attachmentsLock_);
    const auto found = attachments_.find(key);
    if (found == attachments_.end()) return std::nullopt;
    // Handed back by value, so the caller holds no reference into the map once the mutex is
    // released.
    return found->second;
}

void PixelBuffer::setAttachment(std::string key, PlatformValue value) {
    std::scoped_lock hold(attachmentsLock_);
    // An existing value under the same key is replaced.
    attachments_.insert_or_assign(std::move(key), std::move(value));
}

void PixelBuffer::removeAllAttachments() {
    std::scoped_lock hold(attachmentsLock_);
    attachments_.clear();
}

PlatformDictionary PixelBuffer::attachments() const {
    std::scoped_lock hold(attachmentsLock_);
    return attachments_;
}

}  // namespace lumorra::platform
