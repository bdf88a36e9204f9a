/*
 * Wraps a GStreamer data channel: getters read its properties directly, sends go straight to it,
 * and its signals come back through a shared Hub. A signal handler copies the event and posts it
 * to the Hub's executor, where the observer is looked up and called. Events already queued
 * therefore go to whichever observer is set when they run. Queued calls hold their own share of
 * the Hub, so they can still run after the wrapper is destroyed.
 */
#include "rtc/WebrtcbinDataChannel.h"

#include "rtc/WebrtcbinStates.h"

#include <boost/asio/post.hpp>

namespace lumorra::webrtc::rtc {

namespace {

using HubPtr = std::shared_ptr<WebrtcbinDataChannel::Hub>;

// The signal handlers run on GStreamer's threads: each copies what it needs and hands it over at once.
// Nothing may throw into GStreamer: a notice that cannot be copied or posted is dropped.
void onReadyState(GstWebRTCDataChannel* channel, GParamSpec*, gpointer data) {
    try {
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
        // The state is read now and carried by value, so the observer gets the one seen at this
        // signal even if the channel has moved on by the time the call runs.
        g_object_get(channel, "ready-state", &state, nullptr);
        const RtcDataChannelState ours = fromGst(state);
        (*static_cast<HubPtr*>(data))->deliver([ours](RtcDataChannelObserver& o) { o.onStateChange(ours); });
    } catch (...) {
    }
}

void onMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    try {
        gsize size = 0;
        // Null bytes leave the size at 0 and produce an empty message, not a dropped one. The copy
        // is needed because the buffer is only borrowed for the length of the signal.
        const auto* begin = bytes ? static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
        std::vector<std::uint8_t> copy(begin, begin + size);
        (*static_cast<HubPtr*>(data))->deliver([copy = std::move(copy)](RtcDataChannelObserver& o) mutable {
            // The flag tells the observer binary (true) from text (false); both kinds arrive
            // through onMessage().
            o.onMessage(std::move(copy), true);
        });
    } catch (...) {
    }
}

void onMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    try {
        // Null text is delivered as an empty message.
        std::string copy = text ? text : "";
        std::vector<std::uint8_t> bytes(copy.begin(), copy.end());
        (*static_cast<HubPtr*>(data))->deliver([bytes = std::move(bytes)](RtcDataChannelObserver& o) mutable {
            o.onMessage(std::move(bytes), false);
        });
    } catch (...) {
    }
}

void onBufferedAmountLow(GstWebRTCDataChannel*, gpointer data) {
    try {
        (*static_cast<HubPtr*>(data))->deliver([](RtcDataChannelObserver& o) { o.onBufferedAmountLow(); });
    } catch (...) {
    }
}

void onError(GstWebRTCDataChannel*, GError* error, gpointer data) {
    try {
        // The error belongs to the emitter, so its text is copied before posting, with a fixed
        // text where there is none.
        std::string message = error && error->message ? error->message : "data channel error";
        (*static_cast<HubPtr*>(data))->deliver([message](RtcDataChannelObserver& o) { o.onError(message); });
    } catch (...) {
    }
}

}  // namespace

WebrtcbinDataChannel::WebrtcbinDataChannel(GstWebRTCDataChannel* channel, core::asio::any_io_executor executor,
                                           std::weak_ptr<RtcDataChannelObserver> observer)
    : channel_(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel))), hub_(std::make_shared<Hub>()) {
    // The Hub is filled before any handler is connected: a signal may fire on another thread right
    // after connecting, and deliver() would then need the executor.
    hub_->executor = std::move(executor);
    hub_->observer = std::move(observer);
    handlers_.push_back(gst::connect(channel, "notify::ready-state", G_CALLBACK(onReadyState), hub_));
    handlers_.push_back(gst::connect(channel, "on-message-data", G_CALLBACK(onMessageData), hub_));
    handlers_.push_back(gst::connect(channel, "on-message-string", G_CALLBACK(onMessageString), hub_));
    handlers_.push_back(gst::connect(channel, "on-buffered-amount-low", G_CALLBACK(onBufferedAmountLow), hub_));
    handlers_.push_back(gst::connect(channel, "on-error", G_CALLBACK(onError), hub_));
}

WebrtcbinDataChannel::~WebrtcbinDataChannel() {
    // The channel object may live on through references held elsewhere, so its handlers must be
    // removed explicitly. Ids are only valid on this object, which channel_ still holds at this
    // point.
    for (gulong handler : handlers_) g_signal_handler_disconnect(channel_.get(), handler);
}

std::string WebrtcbinDataChannel::label() const {
    gchar* text = nullptr;
    // String properties come back as a newly allocated copy that the caller must free, hence
    // takeString().
    g_object_get(channel_.get(), "label", &text, nullptr);
    return gst::takeString(text);
}

bool WebrtcbinDataChannel::ordered() const {
    gboolean value = TRUE;
    g_object_get(channel_.get(), "ordered", &value, nullptr);
    return value;
}

int WebrtcbinDataChannel::maxRetransmits() const {
    gint value = -1;
    g_object_get(channel_.get(), "max-retransmits", &value, nullptr);
    return value;
}

RtcDataChannelInit WebrtcbinDataChannel::options() const {
    gboolean ordered = TRUE, negotiated = FALSE;
    gint retransmits = -1, lifetime = -1, id = -1;
    gchar* protocol = nullptr;
    g_object_get(channel_.get(), "ordered", &ordered, "max-retransmits", &retransmits, "max-packet-lifetime",
                 &lifetime, "negotiated", &negotiated, "id", &id, "protocol", &protocol, nullptr);
    // The values are matched to fields by position, so this order must follow the declaration of
    // RtcDataChannelInit.
    return {static_cast<bool>(ordered), retransmits, lifetime, static_cast<bool>(negotiated), id,
            gst::takeString(protocol)};
}

RtcDataChannelState WebrtcbinDataChannel::readyState() const {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel_.get(), "ready-state", &state, nullptr);
    return fromGst(state);
}

std::uint64_t WebrtcbinDataChannel::bufferedAmount() const {
    // g_object_get() writes through an untyped pointer, so the variable must have the property's
    // exact 64-bit type.
    guint64 value = 0;
    g_object_get(channel_.get(), "buffered-amount", &value, nullptr);
    return value;
}

std::uint64_t WebrtcbinDataChannel::bufferedAmountLowThreshold() const {
    guint64 value = 0;
    g_object_get(channel_.get(), "buffered-amount-low-threshold", &value, nullptr);
    return value;
}

void WebrtcbinDataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes) {
    // Variadic arguments are not converted to the property's type, so the cast fixes the width
    // that GObject will read.
    g_object_set(channel_.get(), "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
}

void WebrtcbinDataChannel::setObserver(std::weak_ptr<RtcDataChannelObserver> observer) {
    // The same mutex guards the lookup in deliver(). A call that has already picked up the old
    // observer may still finish on it after this returns.
    std::scoped_lock lock(hub_->mutex);
    hub_->observer = std::move(observer);
}

// webrtcbin reads the channel's SCTP transport to check a message's size before it looks at the channel's
// state, and a channel made before negotiation has none yet: sending on it crashes the process. Only an
// open channel has one, and keeps it as long as it lives; any other refuses the message, as a framework
// channel does.
bool WebrtcbinDataChannel::sendData(std::span<const std::uint8_t> data) {
    if (readyState() != RtcDataChannelState::open) return false;
    // g_bytes_new() copies the data, so the caller's span need only last for this call.
    gst::BytesPtr bytes(g_bytes_new(data.data(), data.size()));
    GError* error = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_data_full(channel_.get(), bytes.get(), &error);
    // On failure the reason is freed unread, and the caller learns only that the message was not
    // sent.
    if (error) g_error_free(error);
    return sent;
}

bool WebrtcbinDataChannel::sendText(const std::string& text) {
    if (readyState() != RtcDataChannelState::open) return false;
    GError* error = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_string_full(channel_.get(), text.c_str(), &error);
    if (error) g_error_free(error);
    return sent;
}

// Closing is a request: the resulting state changes reach the observer through onReadyState().
void WebrtcbinDataChannel::close() { gst_webrtc_data_channel_close(channel_.get()); }

}  // namespace lumorra::webrtc::rtc
