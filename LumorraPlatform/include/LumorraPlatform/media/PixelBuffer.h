#pragma once

#include "LumorraPlatform/system/PlatformDictionary.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::platform {

// The pixel layouts capture and video use, by the platform's four-character codes: 32-bit BGRA
// ('BGRA'), and bi-planar 4:2:0 luma + interleaved CbCr in video range ('420v') or full range ('420f').
enum class PixelFormat : std::uint32_t {
    bgra = 0x42475241,           // 'BGRA'
    yuv420VideoRange = 0x34323076,  // '420v'
    yuv420FullRange = 0x34323066,   // '420f'
};

std::string_view fourCharCode(PixelFormat format) noexcept;

struct PixelBufferSpec {
    std::int64_t width = 0;
    std::int64_t height = 0;
    PixelFormat format = PixelFormat::bgra;

    bool operator==(const PixelBufferSpec&) const = default;
};

enum class PixelBufferLockMode { readOnly, readWrite };

// One picture in memory, shared by reference (std::shared_ptr) and so compared by identity. Each plane's
// rows are padded to a 64-byte stride, so a reader must step by bytesPerRow, never by width. Plane
// memory is reachable only while the buffer is locked; a lock can fail, and a failed lock must not be
// unlocked. Attachments are key-value notes that travel with the picture.
class PixelBuffer {
public:
    static constexpr std::size_t rowAlignment = 64;

    // Throws PixelBufferError invalidSpec for a side below 1 or a size too large to hold. An odd side
    // of a 4:2:0 picture rounds its chroma plane up.
    explicit PixelBuffer(PixelBufferSpec spec);
    virtual ~PixelBuffer() = default;

    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    const PixelBufferSpec& spec() const noexcept { return spec_; }
    std::int64_t width() const noexcept { return spec_.width; }
    std::int64_t height() const noexcept { return spec_.height; }
    PixelFormat format() const noexcept { return spec_.format; }

    std::size_t planeCount() const noexcept { return planes_.size(); }
    std::int64_t planeWidth(std::size_t plane) const noexcept;   // in samples (a CbCr pair counts once)
    std::int64_t planeHeight(std::size_t plane) const noexcept;
    std::size_t bytesPerRow(std::size_t plane) const noexcept;

    // True when the lock was taken. Locks nest; each taken lock needs one unlock.
    bool lock(PixelBufferLockMode mode);
    void unlock(PixelBufferLockMode mode);
    bool isLocked() const noexcept { return locks_.load() > 0; }

    // A plane's first byte while the buffer is locked; null when unlocked or for no such plane.
    std::uint8_t* baseAddress(std::size_t plane) noexcept;
    const std::uint8_t* baseAddress(std::size_t plane) const noexcept;

    std::optional<PlatformValue> attachment(std::string_view key) const;
    void setAttachment(std::string key, PlatformValue value);
    void removeAllAttachments();
    PlatformDictionary attachments() const;

protected:
    // Whether a lock may be taken; a double overrides it to fail.
    virtual bool mayLock(PixelBufferLockMode) { return true; }

private:
    struct Plane {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::size_t bytesPerRow = 0;
        std::size_t offset = 0;
    };

    PixelBufferSpec spec_;
    std::vector<Plane> planes_;
    std::vector<std::uint8_t> storage_;
    std::atomic<int> locks_{0};
    mutable std::mutex attachmentsLock_;
    PlatformDictionary attachments_;
};

// A taken lock, released at the end of its scope. Check locked() before touching the planes.
class PixelBufferLock {
public:
    PixelBufferLock(PixelBuffer& buffer, PixelBufferLockMode mode) : buffer_(buffer), mode_(mode) {
        locked_ = buffer_.lock(mode_);
    }
    ~PixelBufferLock() {
        if (locked_) buffer_.unlock(mode_);
    }
    PixelBufferLock(const PixelBufferLock&) = delete;
    PixelBufferLock& operator=(const PixelBufferLock&) = delete;

    bool locked() const noexcept { return locked_; }

private:
    PixelBuffer& buffer_;
    PixelBufferLockMode mode_;
    bool locked_ = false;
};

}  // namespace lumorra::platform
