#pragma once

#include <memory>
#include <string>

#include <gst/gst.h>
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API
#endif
#include <gst/webrtc/webrtc.h>

// Owning handles for the GStreamer objects the seam keeps, so that no path leaks a reference.
namespace lumorra::webrtc::rtc::gst {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object) gst_object_unref(object);
    }
};
struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object) g_object_unref(object);
    }
};
struct PromiseUnref {
    void operator()(GstPromise* promise) const noexcept {
        if (promise) gst_promise_unref(promise);
    }
};
struct StructureFree {
    void operator()(GstStructure* structure) const noexcept {
        if (structure) gst_structure_free(structure);
    }
};
struct DescriptionFree {
    void operator()(GstWebRTCSessionDescription* description) const noexcept {
        if (description) gst_webrtc_session_description_free(description);
    }
};
struct BytesUnref {
    void operator()(GBytes* bytes) const noexcept {
        if (bytes) g_bytes_unref(bytes);
    }
};
struct BufferUnref {
    void operator()(GstBuffer* buffer) const noexcept {
        if (buffer) gst_buffer_unref(buffer);
    }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using PromisePtr = std::unique_ptr<GstPromise, PromiseUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;
using CharPtr = std::unique_ptr<gchar, GFree>;

inline std::string takeString(gchar* text) {
    CharPtr owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

// Connects a signal to a handler that owns a copy of `data` until it is disconnected (GLib frees it only
// when no emission is running it any more).
template <class Data>
gulong connect(gpointer instance, const char* signal, GCallback callback, Data data) {
    return g_signal_connect_data(instance, signal, callback, new Data(std::move(data)),
                                 [](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); },
                                 GConnectFlags(0));
}

}  // namespace lumorra::webrtc::rtc::gst
