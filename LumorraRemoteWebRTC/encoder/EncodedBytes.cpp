#include "LumorraRemoteWebRTC/encoder/EncodedBytes.h"

#include <utility>

namespace lumorra::webrtc {

EncodedBytes::EncodedBytes(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return;
    auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    data_ = held->data();
    size_ = held->size();
    owner_ = std::move(held);
}

EncodedBytes::EncodedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
    : owner_(std::move(owner)), data_(size ? data : nullptr), size_(data ? size : 0) {}

void EncodedBytes::assign(std::size_t count, std::uint8_t value) {
    *this = EncodedBytes(std::vector<std::uint8_t>(count, value));
}

void EncodedBytes::assign(const std::uint8_t* first, const std::uint8_t* last) {
    *this = EncodedBytes(std::vector<std::uint8_t>(first, last));
}

}  // namespace lumorra::webrtc
