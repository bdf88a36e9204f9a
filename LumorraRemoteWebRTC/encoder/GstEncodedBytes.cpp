/*
 * Passes encoded bytes between GstBuffer and EncodedBytes without copying, by tying the storage's
 * lifetime to a shared owner in both directions.
 */
#include "encoder/GstEncodedBytes.h"

#include <memory>

namespace lumorra::webrtc {

namespace {

struct MappedBuffer {
    GstBuffer* buffer = nullptr;
    GstMapInfo map{};

    ~MappedBuffer() {
        // The unmap needs a live buffer, so the reference goes last.
        gst_buffer_unmap(buffer, &map);
        gst_buffer_unref(buffer);
    }
};

}  // namespace

EncodedBytes encodedBytesOf(GstBuffer* buffer) {
    if (!buffer) return {};
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return {};
    if (map.size == 0) {
        gst_buffer_unmap(buffer, &map);
        return {};
    }
    auto held = std::make_shared<MappedBuffer>();
    held->buffer = gst_buffer_ref(buffer);
    held->map = map;
    // Read before held is moved away, as the order in which arguments are evaluated is not fixed.
    const auto* data = held->map.data;
    const auto size = held->map.size;
    return EncodedBytes(std::move(held), data, size);
}

GstBuffer* gstBufferOf(const EncodedBytes& bytes) {
    if (bytes.empty()) return nullptr;
    // A heap copy of the owner, deleted by the callback when GStreamer frees the memory.
    auto* owner = new std::shared_ptr<const void>(bytes.owner());
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(bytes.data()), bytes.size(),
                                       0, bytes.size(), owner,
                                       [](gpointer data) { delete static_cast<std::shared_ptr<const void>*>(data); });
}

}  // namespace lumorra::webrtc
