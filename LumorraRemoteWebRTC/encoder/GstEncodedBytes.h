#pragma once

#include "LumorraRemoteWebRTC/encoder/EncodedBytes.h"

#include <gst/gst.h>

namespace lumorra::webrtc {

// The bytes of `buffer`, mapped for reading under a reference of their own that the last copy of the
// result drops; empty when the buffer cannot be mapped or holds nothing.
EncodedBytes encodedBytesOf(GstBuffer* buffer);

// A read-only buffer over `bytes` that keeps their storage alive: nothing is copied. Null for no bytes.
GstBuffer* gstBufferOf(const EncodedBytes& bytes);

}  // namespace lumorra::webrtc
