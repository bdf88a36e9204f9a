#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumorra::webrtc {

// The bytes of an access unit, read-only and shared: copies of an image share one storage, which its
// owner (a vector, or the encoder's own output buffer) keeps alive until the last copy goes. So an
// encoded frame travels from the encoder to the payloader without being copied.
class EncodedBytes {
public:
    EncodedBytes() = default;
    // Takes the vector over.
    explicit EncodedBytes(std::vector<std::uint8_t> bytes);
    // `size` bytes at `data`, which `owner` keeps valid and unchanged.
    EncodedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size);

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const std::uint8_t* begin() const noexcept { return data_; }
    const std::uint8_t* end() const noexcept { return data_ + size_; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
    // What keeps the bytes alive; hold it to keep them past this object.
    const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

    void assign(std::size_t count, std::uint8_t value);
    void assign(const std::uint8_t* first, const std::uint8_t* last);

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace lumorra::webrtc
