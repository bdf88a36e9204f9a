/*
 * Lets a test watch and disturb real peer connections. tapConnections() wraps a factory; the
 * connections it creates wrap their data channels, and those wrap their observers, so binary
 * messages reach the tap on the way to the channel's own observer. RtpDropper works lower down,
 * with probes on the RTP input pads of a connection's rtpbin. Both are called from streaming or
 * callback threads as well as the test's, so shared state sits behind mutexes or in atomics.
 */
#include "tests/support/TappedPeerConnectionFactory.h"

#include "LumorraRemoteWebRTC/rtc/RtcDataChannel.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "LumorraRemoteWebRTC/testing/rtc/ForwardingPeerConnection.h"
#include "LumorraRemoteWebRTC/testing/rtc/ForwardingPeerConnectionFactory.h"
#include "rtc/WebrtcbinRestartablePeerConnection.h"

#include <gst/gst.h>

#include <string_view>

namespace lumorra::webrtc::testing {

using namespace rtc;
using rtc::testing::ForwardingDataChannel;
using rtc::testing::ForwardingPeerConnection;
using rtc::testing::ForwardingPeerConnectionFactory;

// The tap holds the connection weakly and does not prolong its life: null before one is noted and
// after it is gone.
std::shared_ptr<WebrtcbinRestartablePeerConnection> PeerConnectionTap::connection() const {
    std::scoped_lock hold(mutex_);
    return connection_.lock();
}

// A copy made under the lock, so the caller can go through it while more messages arrive.
std::vector<PeerConnectionTap::Message> PeerConnectionTap::received() const {
    std::scoped_lock hold(mutex_);
    return received_;
}

// Each new connection replaces the one before, so connection() gives the latest.
void PeerConnectionTap::noteConnection(std::shared_ptr<WebrtcbinRestartablePeerConnection> connection) {
    std::scoped_lock hold(mutex_);
    connection_ = std::move(connection);
}

void PeerConnectionTap::noteMessage(std::string label, std::vector<std::uint8_t> data) {
    std::scoped_lock hold(mutex_);
    received_.push_back({std::move(label), std::move(data)});
}

namespace {

// Hands each message to the tap, then to the channel's own observer.
class TappedObserver final : public RtcDataChannelObserver {
public:
    TappedObserver(std::weak_ptr<RtcDataChannelObserver> inner, std::string label, std::weak_ptr<PeerConnectionTap> tap)
        : inner_(std::move(inner)), label_(std::move(label)), tap_(std::move(tap)) {}

    void onStateChange(RtcDataChannelState state) override {
        if (const auto inner = inner_.lock()) inner->onStateChange(state);
    }
    void onMessage(std::vector<std::uint8_t> data, bool isBinary) override {
        // Must come before the next line, which moves the data away; the tap gets a copy. Text
        // messages are passed on but not recorded.
        if (const auto tap = tap_.lock(); tap && isBinary) tap->noteMessage(label_, data);
        if (const auto inner = inner_.lock()) inner->onMessage(std::move(data), isBinary);
    }
    void onBufferedAmountLow() override {
        if (const auto inner = inner_.lock()) inner->onBufferedAmountLow();
    }
    void onError(const std::string& message) override {
        if (const auto inner = inner_.lock()) inner->onError(message);
    }

private:
    std::weak_ptr<RtcDataChannelObserver> inner_;
    std::string label_;
    std::weak_ptr<PeerConnectionTap> tap_;
};

class TappedChannel final : public ForwardingDataChannel {
public:
    TappedChannel(std::shared_ptr<RtcDataChannel> inner, std::weak_ptr<PeerConnectionTap> tap)
        : ForwardingDataChannel(std::move(inner)), tap_(std::move(tap)) {}

    // Puts a TappedObserver between the channel and the given observer. An observer that is
    // already gone leaves the pointer null, which clears the inner channel's observer.
    void setObserver(std::weak_ptr<RtcDataChannelObserver> observer) override {
        std::shared_ptr<TappedObserver> tapped;
        if (!observer.expired()) tapped = std::make_shared<TappedObserver>(std::move(observer), inner()->label(), tap_);
        // The inner channel switches first; the previous wrapper stays alive in observer_ until
        // the assignment below.
        inner()->setObserver(tapped);
        std::scoped_lock hold(mutex_);
        observer_ = std::move(tapped);  // the inner channel holds it weakly
    }

private:
    std::weak_ptr<PeerConnectionTap> tap_;
    std::mutex mutex_;
    std::shared_ptr<TappedObserver> observer_;
};

class TappedConnection final : public ForwardingPeerConnection {
public:
    TappedConnection(std::shared_ptr<RtcPeerConnection> inner, std::weak_ptr<PeerConnectionTap> tap)
        : ForwardingPeerConnection(std::move(inner)), tap_(std::move(tap)) {}

    std::shared_ptr<RtcDataChannel> createDataChannel(const std::string& label, const RtcDataChannelInit& init,
                                                      std::weak_ptr<RtcDataChannelObserver> observer) override {
        // Created with no observer, because one passed here would get its messages straight from
        // the channel, past the tap.
        auto channel = inner()->createDataChannel(label, init, {});
        if (!channel) return nullptr;
        auto tapped = std::make_shared<TappedChannel>(std::move(channel), tap_);
        if (!observer.expired()) tapped->setObserver(std::move(observer));
        return tapped;
    }

private:
    std::weak_ptr<PeerConnectionTap> tap_;
};

class TappedFactory final : public ForwardingPeerConnectionFactory {
public:
    TappedFactory(std::shared_ptr<RtcPeerConnectionFactory> inner, std::shared_ptr<PeerConnectionTap> tap)
        : ForwardingPeerConnectionFactory(std::move(inner)), tap_(std::move(tap)) {}

    std::shared_ptr<RtcPeerConnection> create(const WebRTCIceConfiguration& configuration,
                                              std::weak_ptr<RtcPeerConnectionObserver> observer,
                                              core::asio::any_io_executor executor) override {
        auto connection = inner()->create(configuration, std::move(observer), std::move(executor));
        if (!connection) return nullptr;
        // The cast gives null for another kind of connection, and the tap then reports none. This
        // has to precede the next line, which moves the pointer away.
        tap_->noteConnection(std::dynamic_pointer_cast<WebrtcbinRestartablePeerConnection>(connection));
        return std::make_shared<TappedConnection>(std::move(connection), tap_);
    }

private:
    // The factory owns the tap, while connections, channels and observers refer to it weakly.
    std::shared_ptr<PeerConnectionTap> tap_;
};

}  // namespace

std::shared_ptr<RtcPeerConnectionFactory> tapConnections(std::shared_ptr<RtcPeerConnectionFactory> inner,
                                                         std::shared_ptr<PeerConnectionTap> tap) {
    return std::make_shared<TappedFactory>(std::move(inner), std::move(tap));
}

// ---- RtpDropper

struct RtpDropper::State {
    // The first `dropped` packets of every `period` go. Both are set in the constructor before a
    // probe exists and not changed later, so they need no lock.
    unsigned dropped = 0;
    unsigned period = 1;
    std::atomic<bool> dropping{false};
    std::atomic<std::uint64_t> seenCount{0};
    std::atomic<std::uint64_t> droppedCount{0};
    std::mutex mutex;
    GstElement* rtpbin = nullptr;                          // owned reference; guarded by mutex
    gulong padAdded = 0;                                   // guarded by mutex
    std::vector<std::pair<GstPad*, gulong>> probes;        // owned pad references; guarded by mutex

    // Whether the next packet goes; one streaming thread per pad, so the count needs no more than atomics.
    bool drop() {
        // Counts while dropping is off too, so the cycle does not restart when it is switched on.
        // With 2 of 10, packets 0 and 1 go, 2 to 9 pass, and 10 and 11 go again.
        const std::uint64_t n = seenCount.fetch_add(1);
        if (!dropping.load() || n % period >= dropped) return false;
        droppedCount.fetch_add(1);
        return true;
    }
};

namespace {

using State = RtpDropper::State;

GstPadProbeReturn onRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // The user data is a heap-allocated shared_ptr, so the state stays alive as long as the probe
    // does, even past the RtpDropper.
    State& state = **static_cast<std::shared_ptr<State>*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        return state.drop() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = gst_pad_probe_info_get_buffer_list(info);
        // Decides for the packets in their order, once for each, as every call to drop() advances
        // the count. Nothing is removed yet, so a list that loses nothing passes untouched.
        std::vector<bool> drops(gst_buffer_list_length(list));
        bool any = false;
        for (std::size_t i = 0; i < drops.size(); ++i) any |= (drops[i] = state.drop());
        if (!any) return GST_PAD_PROBE_OK;
        list = gst_buffer_list_make_writable(list);
        // Making the list writable may replace it with a copy, so the probe info has to point to
        // the result.
        GST_PAD_PROBE_INFO_DATA(info) = list;
        // From the back, so that a removal does not shift the indexes still to come.
        for (std::size_t i = drops.size(); i-- > 0;)
            if (drops[i]) gst_buffer_list_remove(list, static_cast<guint>(i), 1);
        if (gst_buffer_list_length(list) == 0) return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

void releaseState(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

// Attaches the probe to pads with the RTP receive name and ignores the rest, such as those for
// RTCP. The lock covers both the search and the insertion, so two threads cannot add the same pad
// twice.
void probe(const std::shared_ptr<State>& state, GstPad* pad) {
    const gchar* name = GST_PAD_NAME(pad);
    if (!name || !std::string_view(name).starts_with("recv_rtp_sink_")) return;
    std::scoped_lock hold(state->mutex);
    for (const auto& [known, ignored] : state->probes)
        if (known == pad) return;  // seen both by the walk and by pad-added
    const gulong id = gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                        onRtp, new std::shared_ptr<State>(state), releaseState);
    if (id == 0) return;
    // Takes a reference of its own, so the destructor can still use the pad if rtpbin has let it
    // go.
    state->probes.emplace_back(GST_PAD(gst_object_ref(pad)), id);
}

void onPadAdded(GstElement*, GstPad* pad, gpointer data) { probe(*static_cast<std::shared_ptr<State>*>(data), pad); }

void releaseClosure(gpointer data, GClosure*) { releaseState(data); }

}  // namespace

RtpDropper::RtpDropper(const WebrtcbinRestartablePeerConnection& connection, unsigned dropped, unsigned period)
    : state_(std::make_shared<State>()) {
    state_->dropped = dropped;
    // A period of 0 would make drop() divide by zero; 1 stands in for it.
    state_->period = period == 0 ? 1 : period;
    // The lookup returns a reference, which the state keeps until the destructor. Without an
    // rtpbin nothing is attached and both counters stay at 0.
    GstElement* rtpbin = connection.element() ? gst_bin_get_by_name(GST_BIN(connection.element()), "rtpbin") : nullptr;
    if (!rtpbin) return;
    {
        std::scoped_lock hold(state_->mutex);
        state_->rtpbin = rtpbin;
        // Connected before the walk below, so a pad added in between is not missed; probe() sorts
        // out one seen twice.
        state_->padAdded = g_signal_connect_data(rtpbin, "pad-added", G_CALLBACK(onPadAdded),
                                                 new std::shared_ptr<State>(state_), releaseClosure, GConnectFlags(0));
    }
    GstIterator* pads = gst_element_iterate_sink_pads(rtpbin);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        probe(state_, GST_PAD(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
}

RtpDropper::~RtpDropper() {
    GstElement* rtpbin = nullptr;
    gulong padAdded = 0;
    std::vector<std::pair<GstPad*, gulong>> probes;
    {
        // Takes everything out under the lock, then makes the GStreamer calls without it, since
        // probe() locks the same mutex.
        std::scoped_lock hold(state_->mutex);
        rtpbin = std::exchange(state_->rtpbin, nullptr);
        padAdded = state_->padAdded;
        probes.swap(state_->probes);
    }
    // The signal goes before the probes, so that new pads no longer bring new ones.
    if (rtpbin && padAdded) g_signal_handler_disconnect(rtpbin, padAdded);
    for (auto& [pad, id] : probes) {
        gst_pad_remove_probe(pad, id);
        gst_object_unref(pad);
    }
    if (rtpbin) gst_object_unref(rtpbin);
}

void RtpDropper::setDropping(bool dropping) { state_->dropping = dropping; }
std::uint64_t RtpDropper::seen() const { return state_->seenCount.load(); }
std::uint64_t RtpDropper::dropped() const { return state_->droppedCount.load(); }

}  // namespace lumorra::webrtc::testing
