/*
 * Drives one WebRTC peer connection at a time for a sending or receiving peer: it builds the
 * connection, exchanges descriptions and candidates, adds media and data channels, and tunes the
 * outgoing video. Public operations run as coroutines on the engine's strand, which other work may
 * use while one of them waits for the framework, so they copy what they need before waiting.
 * configure comes first and may be repeated; it drops the old connection, resets per-connection
 * state and makes a new delegate, and until it has succeeded the operations that need a connection
 * mostly throw closed. The encoder factory, video source, tracker and relay are made once in the
 * constructor and carry over between connections. Events leave through the relay stamped with the
 * connection's generation, so that late reports of a replaced connection can be told apart.
 */
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/nat/RemoteLocalCandidatePolicy.h"
#include "LumorraRemoteProtocol/nat/RemoteRelayCandidateAvailabilityPolicy.h"
#include "LumorraPlatform/system/SystemProcessThermalState.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "LumorraRemoteWebRTC/decoder/DiagnosticVideoDecoderFactory.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/engine/DecodedFrameNoticeGate.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCRuntime.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/video/WebRTCFrameSink.h"
#include "engine/NativePeerDelegate.h"
#include "engine/NativeWebRTCEngineClock.h"
#include "rtc/RtcSdpSections.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lumorra::webrtc {

using engine_time::uptimeSeconds;
using engine_time::wallSeconds;

namespace asio = core::asio;
using protocol::RemoteQualityProfile;
using protocol::RemoteTransportError;
using protocol::RemoteVideoCodec;
using Preset = protocol::RemoteVideoQualityPreset;

namespace {

// The fixed limits of a profile when the receiver does not adapt its input.
struct ProfileLimits {
    std::int64_t maximumDimension;
    std::int64_t maximumBitrateBps;
    std::int64_t framesPerSecond;
};

// The sharp limits stand after the switch, so a value outside the named profiles also gets them
// instead of running off the end of the function.
ProfileLimits profileLimits(RemoteQualityProfile profile) {
    switch (profile) {
        case RemoteQualityProfile::responsive: return {1280, 8'000'000, 60};
        case RemoteQualityProfile::balanced: return {2560, 16'000'000, 30};
        case RemoteQualityProfile::sharp: break;
    }
    return {3840, 24'000'000, 60};
}

// Whole kilobits, rounded down: 16'000'000 bps gives 16000, and anything from 0 to 999 bps gives
// 0. Negative rates become 0 and rates too wide for 32 bits are capped, so the cast cannot wrap.
std::uint32_t toKbps(std::int64_t bps) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(bps / 1000, 0, UINT32_MAX));
}

// The tracker's rate ceilings: the preset's when there is one, else the profile's.
OutboundFrameMarkerTracker::Rate trackerLimits(std::optional<RemoteQualityProfile> profile,
                                               std::optional<Preset> preset) {
    // With both a preset and a profile given, the preset decides and the profile is not looked at.
    if (preset)
        return {toKbps(protocol::maximumBitrateBps(*preset)),
                static_cast<std::uint32_t>(protocol::targetFramesPerSecond(*preset))};
    if (profile) {
        const auto limits = profileLimits(*profile);
        return {toKbps(limits.maximumBitrateBps), static_cast<std::uint32_t>(limits.framesPerSecond)};
    }
    // A receiving engine has neither, so its tracker gets the default rate.
    return {};
}

// A rate of 0 is handed to the tracker as 1, and one too wide for 32 bits is capped before the
// cast.
std::uint32_t trackerFps(std::int64_t fps) {
    return fps == 0 ? 1u : static_cast<std::uint32_t>(std::clamp<std::int64_t>(fps, 0, UINT32_MAX));
}

// A missing value prints as "?", which keeps it distinct from a measured zero. snprintf cuts text
// longer than the buffer and still terminates it.
std::string decimal(std::optional<double> value, int precision) {
    if (!value) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", precision, *value);
    return text;
}

std::string integer(std::optional<std::int64_t> value) { return value ? std::to_string(*value) : "?"; }

using Outcome = std::optional<std::string>;
using DescriptionOutcome = std::pair<std::optional<rtc::RtcSessionDescription>, Outcome>;

// The framework's own error, passed on as its text.
[[noreturn]] void throwFrameworkError(const std::string& message) { throw std::runtime_error(message); }

double millisecondsSince(core::ContinuousPoint start, core::ContinuousPoint now) {
    return std::chrono::duration<double, std::milli>(now - start).count();
}

}  // namespace

// Uses the default journal location. The null verifier makes configure take the unverified factory
// path, and the null encoder factory selects the default one.
NativeWebRTCEngine::NativeWebRTCEngine(asio::any_io_executor pool, Settings settings)
    : NativeWebRTCEngine(std::move(pool), std::move(settings),
                         WebRTCIceDiagnosticJournal(WebRTCIceDiagnosticJournal::defaultURL(), kJournalMaximumBytes),
                         nullptr, nullptr) {}

NativeWebRTCEngine::NativeWebRTCEngine(asio::any_io_executor pool, Settings settings,
                                       WebRTCIceDiagnosticJournal diagnosticJournal,
                                       std::shared_ptr<rtc::RtcCertificateVerifier> tlsCertificateVerifier,
                                       std::shared_ptr<VideoEncoderFactory> innerEncoderFactory, Environment environment)
    : core::Actor(pool),
      clock_(environment.clock ? *environment.clock : core::defaultClock()),
      log_(environment.log ? std::move(environment.log) : Log([](std::string_view line) { WebRTCDiag::log(line); })),
      pool_(pool),
      environment_(environment.environment ? std::move(environment.environment) : platform::processEnvironment()),
      mediaActivity_(environment.mediaActivity ? *environment.mediaActivity : RemoteMediaActivity::shared()),
      iceDiagnosticPeerID_(core::Uuid::random().upperText()),
      iceDiagnosticJournal_(std::move(diagnosticJournal)) {
    // These stay references into settings, which is valid to the end of the constructor because
    // the moves below take other members out of it.
    const auto& profile = settings.outgoingVideoProfile;
    const auto& preset = settings.outgoingVideoPreset;

    // An explicit profile wins over one derived from the preset. From here on, having a profile
    // also marks the engine as the sending side: it decides the trace role, the delegate's
    // sendsMedia and the screencast bitrate constraint.
    if (profile)
        initialOutgoingProfile_ = profile;
    else if (preset)
        initialOutgoingProfile_ = protocol::legacyProfile(*preset);
    // A receiving engine (no profile, no preset) always takes H.264.
    videoCodec_ = profile || preset ? settings.videoCodec : RemoteVideoCodec::h264;
    // The policy is told whether H.265 was asked for; configure rebuilds it from the same codec
    // for every new connection.
    hostCodecPolicy_ = WebRTCHostVideoCodecPolicy(videoCodec_ == RemoteVideoCodec::h265);

    sendsSystemAudio_ = settings.sendsSystemAudio;
    systemAudioSource_ = std::make_shared<WebRTCSystemAudioSource>(log_);
    tlsCertificateVerifier_ = std::move(tlsCertificateVerifier);

    // A journal at a custom place keeps its path traces beside it: a journal at dir/ice.log puts
    // them in dir/path-traces. The default journal uses the shared trace root.
    if (iceDiagnosticJournal_.url() == WebRTCIceDiagnosticJournal::defaultURL())
        pathTraceDirectory_ = RemotePathTrace::root();
    else
        pathTraceDirectory_ = iceDiagnosticJournal_.url().parent_path() / "path-traces";

    initialOutgoingPreset_ = preset;
    initialViewportLongestEdge_ = settings.initialViewportLongestEdge;
    initialSupportsAdaptiveInput_ = settings.supportsAdaptiveInput;
    cellularNetworkState_ = std::move(settings.cellularNetworkState);

    // Runs before the peer connection factory is made further down.
    NativeWebRTCRuntime::initializeOnce();

    // The encoder factory and the video source below receive this same tracker, so submitted and
    // encoded frames are matched in one place. It holds the trace slot rather than a trace,
    // because configure replaces the trace while the tracker lives on.
    tracker_ = std::make_shared<OutboundFrameMarkerTracker>(kMaximumPendingFrames, pathTraceSlot_);
    const auto limits = trackerLimits(profile, preset);
    tracker_->setMaximumRate(limits.kbps, limits.fps);

    std::shared_ptr<VideoEncoderFactory> inner = std::move(innerEncoderFactory);
    // Callers may inject an encoder factory; without one the default is wrapped in the frame
    // marker factory in the same way.
    if (!inner) inner = makeDefaultVideoEncoderFactory();
    rtc::RtcPeerConnectionFactoryOptions options;
    options.ignoreVpnAdapters = true;
    options.videoEncoders = std::make_shared<FrameMarkerVideoEncoderFactory>(
        std::move(inner), tracker_, videoCodec_ == RemoteVideoCodec::h265, codecCounters_,
        FrameMarkerVideoEncoder::Clock{}, log_);
    options.videoDecoders = std::make_shared<DiagnosticVideoDecoderFactory>(pathTraceSlot_, codecCounters_);
    options.eventLogPool = pool_;  // the native event log writes on the blocking pool
    // An injected maker may answer null, in which case the webrtcbin factory is used after all.
    if (environment.makeFactory) factory_ = environment.makeFactory(options);
    if (!factory_) factory_ = std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(options);

    // System audio is fed in by the engine's own source, which needs the device module in manual
    // rendering mode; a result of 0 means the module took it. If there is no module or it refuses,
    // addAudioTransceiver later returns without adding a track.
    if (sendsSystemAudio_) {
        if (const auto module = factory_->audioDeviceModule()) {
            module->setObserver(systemAudioSource_);
            systemAudioInputReady_ = module->setManualRenderingMode(true) == 0;
        }
    }

    nativeVideoSource_ = factory_->createVideoSource();
    videoSource_ = std::make_shared<WebRTCVideoSource>(nativeVideoSource_, tracker_, pool, WebRTCVideoSource::Clock{}, log_);
    // Applies limits before any connection exists; configure does the same again so that a new
    // connection does not inherit limits from adaptation on the old one.
    prepareInitialVideoSource(*videoSource_, profile, preset, initialViewportLongestEdge_, initialSupportsAdaptiveInput_);

    videoRetarget_ = std::make_shared<OutgoingVideoRetarget>(factory_, videoSource_);
    // The relay gets a strand of its own, separate from the engine's, so events are handled one
    // after another without occupying the strand the engine's operations run on.
    relay_ = std::make_shared<NativeEventRelay>(asio::make_strand(pool));
    // A do-nothing handler stands in for a missing one, because the decoded frame path calls it
    // without a check and an empty std::function would throw there.
    onFrame_ = settings.onFrame ? std::move(settings.onFrame) : FrameHandler([](WebRTCDecodedVideoFrame) {});
    frameStore_ = std::move(settings.frameStore);
    thermalState_ = environment.thermalState ? std::move(environment.thermalState)
                                             : std::make_shared<platform::SystemProcessThermalState>();
    networkPathObserver_ = environment.networkPathObserver;
    // A factory that is present but empty is kept as it is and means no port mapping; only an
    // absent one is replaced by the NAT-PMP default, which here uses the one pool for both of its
    // executors.
    portMapperFactory_ = environment.portMapperFactory ? std::move(*environment.portMapperFactory)
                                                       : NativePeerDelegate::natPmpPortMapperFactory(pool_, pool_);
}

NativeWebRTCEngine::~NativeWebRTCEngine() = default;

// A sending engine asks for a screencast minimum of 300, a receiving one for 0. The profile's
// presence tells the two apart.
NativeWebRTCEngine::MediaConstraints NativeWebRTCEngine::constraints() const {
    return {{}, {{"googScreencastMinBitrate", initialOutgoingProfile_ ? "300" : "0"}}};
}

asio::awaitable<void> NativeWebRTCEngine::setEventHandler(EventHandler handler) {
    return onStrand([this, handler = std::move(handler)]() mutable -> asio::awaitable<void> {
        // The relay awaits its handler; the peer's handler returns once it has taken the event.
        NativeEventRelay::Handler adapted;
        // An empty handler must stay empty on its way to the relay. Wrapped in the lambda it would
        // look set and throw at the first event.
        if (handler)
            adapted = [handler = std::move(handler)](WebRTCPeerEngineEvent event) -> asio::awaitable<void> {
                handler(std::move(event));
                co_return;
            };
        relay_->setHandler(std::move(adapted));
        co_return;
    });
}

asio::awaitable<void> NativeWebRTCEngine::setTargetFramesPerSecondHandler(TargetFramesPerSecondHandler handler) {
    return onStrand([this, handler = std::move(handler)]() mutable -> asio::awaitable<void> {
        targetFramesPerSecondHandler_ = std::move(handler);
        // A handler installed after the rate was decided gets the last reported value at once,
        // since reportTargetFramesPerSecond stays silent until the rate changes.
        if (targetFramesPerSecondHandler_ && lastReportedTargetFps_)
            targetFramesPerSecondHandler_(*lastReportedTargetFps_);
        co_return;
    });
}

// Reports changes only: 60, 60, 30 calls the handler twice. The value is remembered even without a
// handler, so that one set later can be told. configure clears the memory, which makes the first
// rate of a new connection count as a change even if it equals the old one.
void NativeWebRTCEngine::reportTargetFramesPerSecond(std::int64_t fps) {
    if (lastReportedTargetFps_ == fps) return;
    lastReportedTargetFps_ = fps;
    if (targetFramesPerSecondHandler_) targetFramesPerSecondHandler_(fps);
}

void NativeWebRTCEngine::trace(std::string_view line) const { log_(line); }

// A failed write is traced and otherwise ignored, so diagnostics never make a connection operation
// fail.
void NativeWebRTCEngine::appendDiagnostic(const WebRTCIceDiagnosticRecord& record, const std::string& generation) const {
    if (!iceDiagnosticJournal_.append(record, iceDiagnosticPeerID_, generation, wallSeconds(clock_), uptimeSeconds(clock_)))
        trace("ice diagnostic write failed");
}

// Does nothing when no connection was made. The remote audio track is detached before the
// connection closes, as the delegate requires, and both pointers are null afterwards, which is
// what makes the other operations answer closed.
void NativeWebRTCEngine::detachConnection() {
    // Closing stops the old pipeline (no notice of it arrives afterwards); its delegate goes with the last
    // reference, taking its channels' observers and timers along.
    if (delegate_) delegate_->detachRemoteAudio();
    if (peerConnection_) peerConnection_->close();
    delegate_.reset();
    peerConnection_.reset();
}

// Starts the framework's event log into a private temporary file and arranges for it to end after
// a fixed time. It must follow the steps in configure that set the path trace, the peer connection
// and the configured generation, because the last two are used without a check. Failures leave the
// connection running without a native log.
void NativeWebRTCEngine::startNativeLog(const std::string& role) {
    // No native log is made while the probe directory variable is set, or without a path trace to
    // attach it to.
    if (environment_(kProbeDirectoryVariable) || !pathTrace_) return;
    const auto file = pathTraceDirectory_ / (core::Uuid::random().upperText() + ".tmp");
    try {
        core::createPrivateDirectory(pathTraceDirectory_);
    } catch (const std::exception&) {
        pathTrace_->record("nativeLogFailure", uptimeSeconds(clock_), {{"result", 2}});
        return;
    }
    // Never through a link planted at the name; the framework writes into the file as it is.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The open serves to create the file, new and readable by its owner alone. The descriptor is
    // not needed further because the framework is given the path.
    if (fd >= 0) ::close(fd);
    // The clock is read on both sides of the start call. The true start of the log lies between
    // the two readings, and both are stored so that its times can be lined up with the path trace
    // within that margin.
    const double lower = uptimeSeconds(clock_);
    const bool started = peerConnection_->startRtcEventLog(file.string(), kNativeLogMaximumBytes);
    const double upper = uptimeSeconds(clock_);
    // Removes the still unused file; an error while removing is dropped because nothing depends on
    // it.
    if (!started) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return;
    }
    nativeLogArtifact_ = NativeLogArtifact{file, configuredGeneration_->rawValue, role, pathTrace_->epoch(), lower, upper};
    // The timer holds the engine weakly, so a pending deadline does not keep it alive. The serial
    // is the one current at the start: if it has moved on by the time the wait ends, the deadline
    // belongs to an earlier log and must not finish the present one.
    std::weak_ptr<NativeWebRTCEngine> weak = weak_from_this();
    auto deadline = [weak, serial = nativeLogSerial_, &clock = clock_]() -> asio::awaitable<void> {
        co_await core::sleep(clock, kNativeLogDuration, core::TimeBase::continuous);
        const auto engine = weak.lock();
        if (engine && engine->nativeLogSerial_ == serial) engine->finishNativePacketArtifact();
    };
    // The group runs on the engine's strand, so the serial check and the finishing step cannot run
    // beside other engine work. Assigning a new group destroys the previous one, which ends any
    // wait still pending there.
    nativeLogDeadline_ = std::make_unique<core::TaskGroup>(strand());
    nativeLogDeadline_->spawn(std::move(deadline));
}

// Replaces whatever connection exists with a fresh one. The old one is taken down first, then
// per-connection state is reset, then the new delegate and connection are built and stored once
// the connection has started. If it cannot start, the call throws with no connection in place,
// since the old one is already gone.
asio::awaitable<void> NativeWebRTCEngine::configure(std::vector<protocol::RemoteICEServer> iceServers,
                                                    protocol::RemoteConnectionGeneration generation) {
    return onStrand([this, iceServers = std::move(iceServers),
                     generation = std::move(generation)]() -> asio::awaitable<void> {
        // Held across reconfigurations: diagnostic uploads wait while media may run.
        if (!mediaActivityLease_) mediaActivityLease_.emplace(mediaActivity_.begin());
        resetNativePortProbe();
        // With no credentials remembered, the first remote description of the new connection
        // counts as a start and not as an ICE restart, so it triggers neither an audio playout
        // recovery nor a new gathering round.
        remoteIceCredentials_.clear();
        if (auto task = std::move(statisticsTask_)) task->cancel();
        statisticsGeneration_.reset();

        stopIceDiagnostics();
        // The native log was started on the old connection, so it is finished before
        // detachConnection closes and drops that connection.
        finishNativePacketArtifact();
        detachConnection();
        if (pathTrace_) pathTrace_->stop();
        const std::string role = initialOutgoingProfile_ ? "host" : "controller";
        pathTrace_ = RemotePathTrace::create(generation.rawValue, role, pathTraceDirectory_, kPathTraceDurationSeconds,
                                             RemotePathTrace::kMaximumPending, std::nullopt, false, clock_, pool_);
        // The decoder factory and the tracker were built once with this slot. Swapping the trace
        // inside it points them at the new connection's trace without rebuilding them.
        pathTraceSlot_->setTrace(pathTrace_);

        configuredGeneration_ = generation;
        diagnosticSelectedPairs_.clear();
        statisticsRevision_ = 0;
        statisticsParser_ = WebRTCStatisticsParser();
        audioStatisticsParser_ = WebRTCAudioStatisticsParser();
        statisticsEventMapper_ = WebRTCStatisticsEventMapper();
        adaptiveVideo_ = WebRTCAdaptiveVideoPolicy();

        std::optional<Preset> preset = initialOutgoingPreset_;
        // Without an explicit preset, one is derived from the profile. A receiving engine has
        // neither and gets the policy's default state.
        if (!preset && initialOutgoingProfile_)
            preset = protocol::remoteVideoQualityPresetFromLegacyProfile(*initialOutgoingProfile_);
        progressiveAdaptive_ = preset ? WebRTCProgressiveAdaptivePolicy(*preset, std::nullopt,
                                                                        initialViewportLongestEdge_, false)
                                      : WebRTCProgressiveAdaptivePolicy();

        videoStartup_ = WebRTCVideoStartupPolicy();
        prepareInitialVideoSource(*videoSource_, initialOutgoingProfile_, initialOutgoingPreset_,
                                  initialViewportLongestEdge_, initialSupportsAdaptiveInput_);
        // Forgets the last reported rate so that the handler hears the first rate of this
        // connection even if it is unchanged.
        lastReportedTargetFps_.reset();
        outgoingProfile_.reset();
        outgoingPrivateLan_ = false;
        validatedBitrateFloor_ = WebRTCValidatedBitrateFloor();
        // Left unset until bitrate bounds are applied; applyProgressiveOutput treats an unset
        // floor as changed and therefore applies one.
        appliedBweMinimumBps_.reset();
        supportsAdaptiveInput_ = false;
        receiverFeedbackEnabled_ = false;
        receiverResourcePolicy_ = WebRTCReceiverResourcePolicy();
        videoDecodeRecovery_ = WebRTCVideoDecodeRecoveryPolicy();
        relayHealth_ = WebRTCRelayHealthPolicy();
        hostCodecPolicy_ = WebRTCHostVideoCodecPolicy(videoCodec_ == RemoteVideoCodec::h265);
        controllerCodecPolicy_ = WebRTCControllerVideoCodecPolicy();
        negotiatedVideoCodec_.reset();
        resetCodecBaseline(true);
        videoTransceiver_.reset();
        tracker_->resetRefresh();

        receiverFeedback_.reset();
        sampledStatisticsCount_ = 0;
        qualityParameterUpdates_ = 0;
        framesSent_ = 0;
        // The video source outlives the connection, so the frames it has taken so far become the
        // starting point instead of zero. Starting at zero would credit the old connection's
        // frames to the new one.
        previousSourceFrames_ = videoSource_->submittedFrames();
        pendingVideoContent_ = WebRTCVideoPendingContentPolicy(videoSource_->demandSnapshot());
        pendingVideoContentObserved_ = false;

        // The sink is made anew for each connection because its handler carries that connection's
        // generation and trace and its own notice gate.
        auto frameSink = std::make_shared<WebRTCFrameSink>(pathTrace_, decodedFrameHandler(generation, pathTrace_), pool_);
        const auto connectionServers = protocol::RemoteIceServerPolicy::connectionServers(iceServers);
        NativePeerDelegate::Configuration delegateConfiguration;
        delegateConfiguration.relay = relay_;
        delegateConfiguration.frameSink = frameSink;
        delegateConfiguration.generation = generation;
        delegateConfiguration.cellularNetworkState = cellularNetworkState_;
        delegateConfiguration.configuredRelayServers =
            protocol::RemoteRelayCandidateAvailabilityPolicy::hasConfiguredRelayServers(connectionServers);
        // The delegate may call this from any thread, so it works on copies and never touches the
        // engine. The generation is fixed here too: a late record of this connection is still
        // written under its own generation after a reconfiguration.
        delegateConfiguration.diagnosticHandler = [journal = iceDiagnosticJournal_, peer = iceDiagnosticPeerID_,
                                                   raw = generation.rawValue, log = log_,
                                                   &clock = clock_](const WebRTCIceDiagnosticRecord& record) {
            if (!journal.append(record, peer, raw, wallSeconds(clock), uptimeSeconds(clock)))
                log("ice diagnostic write failed");
        };
        delegateConfiguration.transportRecovered = [tracker = tracker_, &clock = clock_] {
            tracker->requestRefresh(uptimeSeconds(clock));
        };
        // Reports of a replaced connection carry its generation and fail the engine's check.
        delegateConfiguration.connectionStateHandler = [weak = weak_from_this(), generation](bool connected,
                                                                                          std::uint64_t revision) {
            // Held weakly because the engine owns the delegate that stores this handler; a strong
            // reference would keep both alive for good.
            const auto engine = weak.lock();
            if (!engine) return;
            // Reports arrive on any thread, so the state change is moved to the engine's strand.
            // The engine is looked up again inside, as it may be gone by the time the posted work
            // runs.
            asio::post(engine->strand(), [weak, generation, connected, revision] {
                if (const auto engine = weak.lock()) engine->setStatisticsSampling(connected, generation, revision);
            });
        };
        delegateConfiguration.portMapperFactory = portMapperFactory_;
        // True for the sending side, whose delegate then refuses data channels opened by the other
        // peer; a receiving engine has no profile and lets them in.
        delegateConfiguration.sendsMedia = initialOutgoingProfile_.has_value();
        delegateConfiguration.pool = pool_;
        delegateConfiguration.clock = &clock_;
        delegateConfiguration.trace = log_;
        auto delegate = NativePeerDelegate::create(std::move(delegateConfiguration));

        // On a cellular network the connection starts out restricted to relay candidates. Without
        // a cellular state object the network counts as not cellular.
        const bool relayOnly = cellularNetworkState_ && cellularNetworkState_->usesCellular();
        const auto configuration = WebRTCIceConfiguration::make(iceServers, relayOnly);
        // With a verifier, a connection is verified or not made at all.
        auto connection = tlsCertificateVerifier_
                              ? factory_->createVerified(configuration, tlsCertificateVerifier_, delegate, strand())
                              : factory_->create(configuration, delegate, strand());
        // The framework's connection runs only once started: one not running refuses channels and offers.
        const bool started = connection && connection->start();
        // Covers both a factory that made nothing and a connection that would not run. The
        // activity lease is given back so that uploads do not wait for media that will not come.
        if (!started) {
            if (connection) connection->close();
            mediaActivityLease_.reset();
            throw RemoteTransportError::adapterUnavailable();
        }
        // The mute choice belongs to the engine and may have been made before this delegate
        // existed, so it is handed over before the delegate is put to use.
        delegate->setRemoteAudioMuted(localAudioMuted_);
        delegate_ = std::move(delegate);
        peerConnection_ = std::move(connection);
        // Kept as the configuration in force; applyIceTransportPolicy compares against it to see
        // whether the policy has to change.
        connectionConfiguration_ = configuration;

        startNativeLog(role);

        configuredIceServers_ = connectionServers;
        const bool relayPolicy = configuration.iceTransportPolicy == WebRTCIceConfiguration::IceTransportPolicy::relay;
        appendDiagnostic({"configured",
                          {{"candidatePoolSize", std::to_string(configuration.iceCandidatePoolSize)},
                           {"iceTransportPolicy", relayPolicy ? "relay" : "all"}}},
                         generation.rawValue);
        appendDiagnostic({"connection", {{"peerConfigured", "1"}}}, generation.rawValue);
        startIceDiagnostics(generation);
        co_return;
    });
}

asio::awaitable<void> NativeWebRTCEngine::setLocalAudioMuted(bool muted) {
    return onStrand([this, muted]() -> asio::awaitable<void> {
        // Stored even when there is no delegate, so that the next configure can pass it on.
        localAudioMuted_ = muted;
        if (delegate_) delegate_->setRemoteAudioMuted(muted);
        co_return;
    });
}

// Brings the connection's candidate policy in line with the present network. makeDescription calls
// it first because the device may have moved on or off cellular since the connection was
// configured, and the offer or answer should be gathered under the right policy.
void NativeWebRTCEngine::applyIceTransportPolicy() {
    if (!peerConnection_) throw RemoteTransportError::closed();
    const bool relayOnly = cellularNetworkState_ && cellularNetworkState_->usesCellular();
    const auto wanted = relayOnly ? WebRTCIceConfiguration::IceTransportPolicy::relay
                                  : WebRTCIceConfiguration::IceTransportPolicy::all;
    // An unchanged policy costs no framework call.
    if (connectionConfiguration_.iceTransportPolicy == wanted) return;
    auto configuration = connectionConfiguration_;
    configuration.iceTransportPolicy = wanted;
    if (!peerConnection_->setConfiguration(configuration)) throw RemoteTransportError::adapterUnavailable();
    // Recorded after the framework accepted it. Had a refused policy been stored, the next call
    // would find nothing to change and would not try again.
    connectionConfiguration_ = configuration;
    // Moving to relay-only drops the port probe's state; moving back to all candidates leaves it
    // alone.
    if (relayOnly) resetNativePortProbe();
}

void NativeWebRTCEngine::journalCandidate(const std::string& candidate, std::string_view direction,
                                          const std::string& generation) const {
    // A candidate that yields no diagnostic record is left out of the journal without an error.
    if (const auto record = WebRTCIceDiagnostics::candidate(candidate, direction)) appendDiagnostic(*record, generation);
}

// Creates an offer or answer, sets it as the local description, and returns the text to signal.
// The framework answers through callbacks, which are turned into promises the coroutine waits on;
// the steps must follow one another, since the description can be applied only once it has been
// made.
asio::awaitable<protocol::RemoteSessionDescription> NativeWebRTCEngine::makeDescription(protocol::RemoteSDPType type) {
    return onStrand([this, type]() -> asio::awaitable<protocol::RemoteSessionDescription> {
        if (!peerConnection_) throw RemoteTransportError::closed();
        applyIceTransportPolicy();
        const bool offer = type.rawValue == "offer";
        // Any type other than these two is refused, for example "rollback".
        if (!offer && type.rawValue != "answer") throw protocol::RemoteWireError::invalidValue("type");
        // A copy of the pointer keeps this connection alive across the waits below, during which
        // configure may replace the member.
        const auto connection = peerConnection_;
        // Shared with the callback, so the promise still exists whenever the framework answers.
        auto made = std::make_shared<core::Promise<DescriptionOutcome>>();
        auto done = [made](std::optional<rtc::RtcSessionDescription> description, Outcome error) {
            made->setValue({std::move(description), std::move(error)});
        };
        if (offer)
            connection->createOffer(done);
        else
            connection->createAnswer(done);
        const DescriptionOutcome outcome = co_await made->get();
        // A framework error comes first and keeps its own text; neither an error nor a description
        // is reported as an unavailable adapter.
        if (outcome.second) throwFrameworkError(*outcome.second);
        if (!outcome.first) throw RemoteTransportError::adapterUnavailable();
        auto applied = std::make_shared<core::Promise<Outcome>>();
        connection->setLocalDescription(*outcome.first, [applied](Outcome error) { applied->setValue(std::move(error)); });
        const Outcome error = co_await applied->get();
        if (error) throwFrameworkError(*error);

        // Read again, because the network may have changed during the two waits since the policy
        // was applied.
        const bool relayOnly = cellularNetworkState_ && cellularNetworkState_->usesCellular();
        // Only what is signalled is filtered; the connection keeps every candidate of its description.
        std::string sdp = protocol::RemoteLocalCandidatePolicy::filteringDescription(outcome.first->sdp, relayOnly);
        // Set by setRemoteDescription when an offer with audio came with new ICE credentials. The
        // restart waits for the answer, when that offer has been applied, and is left pending if
        // the connection was replaced meanwhile.
        if (!offer && audioPlayoutNeedsRestart_ && peerConnection_ == connection) {
            // Cleared before the attempt, so the restart is tried once per such offer. Its three
            // results are traced and do not affect the answer.
            audioPlayoutNeedsRestart_ = false;
            if (const auto module = factory_->audioDeviceModule()) {
                const int stopped = module->stopPlayout();
                const int initialised = module->initPlayout();
                const int started = module->startPlayout();
                trace("audio playout recovery stop=" + std::to_string(stopped) + " init=" + std::to_string(initialised) +
                      " start=" + std::to_string(started));
            }
        }
        // The delegate gets the filtered text, so its gathering bookkeeping counts the candidates
        // the other side is told about.
        if (delegate_) delegate_->noteLocalDescriptionSDP(sdp);
        co_return protocol::RemoteSessionDescription{type, std::move(sdp)};
    });
}

// Applies the other side's offer or answer, then attaches the tracks it brought. Changes in its
// ICE credentials are handled before the framework sees the description, so that candidate
// bookkeeping for the new round starts clean.
asio::awaitable<void> NativeWebRTCEngine::setRemoteDescription(protocol::RemoteSessionDescription description) {
    return onStrand([this, description = std::move(description)]() -> asio::awaitable<void> {
        if (!peerConnection_ || !delegate_) throw RemoteTransportError::closed();
        const bool offer = description.type.rawValue == "offer";
        auto credentials = rtc::sdpIceCredentials(description.sdp);
        // Different credentials mean either the first description of this connection or an ICE
        // restart. Non-empty remembered credentials tell the second case from the first.
        if (credentials != remoteIceCredentials_) {
            // The first description needs no recovery, as playout has not been running on this
            // connection. An offer that restarts ICE and has an audio section does, and the
            // following answer performs it.
            if (offer && !remoteIceCredentials_.empty() && description.sdp.find("m=audio ") != std::string::npos)
                audioPlayoutNeedsRestart_ = true;
            if (!remoteIceCredentials_.empty()) delegate_->resetGatheringRound();
            resetNativePortProbe();
            remoteIceCredentials_ = std::move(credentials);
        }
        // Both are copied together, so the tracks found after the wait go to the delegate that
        // belongs to this connection even if the members have been replaced.
        const auto connection = peerConnection_;
        const auto delegate = delegate_;
        auto applied = std::make_shared<core::Promise<Outcome>>();
        connection->setRemoteDescription({offer ? rtc::RtcSdpType::offer : rtc::RtcSdpType::answer, description.sdp},
                                         [applied](Outcome error) { applied->setValue(std::move(error)); });
        const Outcome error = co_await applied->get();
        if (error) throwFrameworkError(*error);

        // Walks over every transceiver on each call, so a renegotiation passes the tracks of
        // earlier rounds to the delegate again.
        for (const auto& transceiver : connection->transceivers()) {
            const auto receiver = transceiver->receiver();
            const auto track = receiver ? receiver->track() : nullptr;
            const std::string mid = transceiver->mid().value_or("");
            trace("transceiver mid=" + mid + " dir=" + std::to_string(static_cast<int>(transceiver->direction())) +
                  (track ? std::string(" track=") + rtc::toText(track->kind()) +
                               " enabled=" + (track->enabled() ? "true" : "false")
                         : std::string(" track=nil enabled=?")));
            // A transceiver without a receiver or track is traced above and then has nothing to
            // attach.
            if (!track) continue;
            if (track->kind() == rtc::RtcMediaKind::audio) {
                // Remote audio is taken up from an offer, on a media line that has an id; after an
                // answer it is left alone. Video below has no such condition.
                if (!offer || mid.empty()) continue;
                std::string failure;
                if (!transceiver->setDirection(rtc::RtcTransceiverDirection::recvOnly, &failure)) {
                    // If the line cannot be made receive-only, the track is switched off and not
                    // attached, and the rest of the description still goes through.
                    track->setEnabled(false);
                    trace("audio receive direction unavailable");
                } else {
                    delegate->attachAudio(track);
                }
            } else {
                delegate->attachSink(track);
                trace("sink attached via transceiver mid=" + mid);
            }
        }
    });
}

// Hands one remote candidate to the framework and journals it as received, then as accepted or
// rejected. An accepted candidate is also shown to the port probe.
asio::awaitable<void> NativeWebRTCEngine::addRemoteCandidate(protocol::RemoteICECandidate candidate) {
    return onStrand([this, candidate = std::move(candidate)]() -> asio::awaitable<void> {
        if (!peerConnection_) throw RemoteTransportError::closed();
        // The framework takes the index unsigned: a negative or wider one would name another media line.
        if (candidate.sdpMLineIndex && (*candidate.sdpMLineIndex < 0 || *candidate.sdpMLineIndex > INT32_MAX))
            throw protocol::RemoteWireError::invalidValue("sdpMLineIndex");
        // A candidate without a line index is passed with index 0, next to whatever media id it
        // carries.
        const rtc::RtcIceCandidate seam{candidate.candidate, candidate.sdpMid,
                                        static_cast<int>(candidate.sdpMLineIndex.value_or(0))};
        // These four values record which connection, diagnostics run and probe the candidate
        // belongs to. They are compared with the members after the wait, so a late result is not
        // credited to a successor.
        const auto generation = configuredGeneration_;
        const auto diagnosticToken = iceDiagnosticToken_;
        const auto probeToken = nativePortProbeToken_;
        const auto connection = peerConnection_;
        if (generation) journalCandidate(candidate.candidate, "remoteReceived", generation->rawValue);

        auto added = std::make_shared<core::Promise<Outcome>>();
        connection->addIceCandidateCompleting(seam, [added](Outcome error) { added->setValue(std::move(error)); });
        const Outcome error = co_await added->get();

        // The connection may have been replaced while the framework decided.
        const bool sameDiagnostics = generation && generation == configuredGeneration_ && diagnosticToken == iceDiagnosticToken_;
        // A rejected candidate is thrown to the caller and so never reaches the port probe below.
        if (error) {
            if (sameDiagnostics) journalCandidate(candidate.candidate, "remoteRejected", generation->rawValue);
            throwFrameworkError(*error);
        }
        if (sameDiagnostics) journalCandidate(candidate.candidate, "remoteAccepted", generation->rawValue);
        // The probe token is checked along with the connection, because new remote credentials
        // reset the probe while the connection stays the same.
        if (generation == configuredGeneration_ && probeToken == nativePortProbeToken_ && connection == peerConnection_) {
            nativePortProbe_.observe(candidate);
            startNativePortProbe();
        }
    });
}

// Adds the video line. Receiving needs just a transceiver; sending also creates the screen track,
// gives its sender to the retargeting helper and applies the initial quality before the line is
// recorded.
asio::awaitable<void> NativeWebRTCEngine::addVideoTransceiver(WebRTCVideoDirection direction) {
    return onStrand([this, direction]() -> asio::awaitable<void> {
        if (!peerConnection_) throw RemoteTransportError::closed();
        std::shared_ptr<rtc::RtcRtpTransceiver> transceiver;
        if (direction == WebRTCVideoDirection::receiveOnly) {
            transceiver = peerConnection_->addTransceiver(rtc::RtcMediaKind::video, rtc::RtcTransceiverDirection::recvOnly);
        } else {
            auto track = factory_->createVideoTrack(nativeVideoSource_, "lumorra-screen");
            // If no track could be made, the transceiver stays null and the check further down
            // reports an unavailable adapter.
            if (track) transceiver = peerConnection_->addTransceiver(track, rtc::RtcTransceiverDirection::sendOnly);
            if (transceiver) {
                // Must be set before configureOutgoingVideo runs, which throws closed without a
                // sender.
                outgoingVideoSender_ = transceiver->sender();
                videoRetarget_->setSender(outgoingVideoSender_);
                // A failure leaves the sender set and the line unrecorded.
                if (initialOutgoingProfile_)
                    co_await configureOutgoingVideo(*initialOutgoingProfile_, initialSupportsAdaptiveInput_);
            }
        }
        if (!transceiver) throw RemoteTransportError::adapterUnavailable();
        videoTransceiver_ = transceiver;
        try {
            applyVideoCodecPreference(*transceiver, direction);
        } catch (const std::exception& error) {
            // The framework's own codec order stays.
            trace(std::string("codec preference failed, using default order: ") + error.what());
        }
    });
}

asio::awaitable<void> NativeWebRTCEngine::addAudioTransceiver(WebRTCVideoDirection direction) {
    return onStrand([this, direction]() -> asio::awaitable<void> {
        if (!peerConnection_ || audioTransceiver_) co_return;
        // These cases are not errors: a receiving direction, an engine not asked for system audio,
        // or a device module that did not take manual rendering simply goes on without an audio
        // line.
        if (direction != WebRTCVideoDirection::sendOnly || !sendsSystemAudio_ || !systemAudioInputReady_) co_return;
        auto track = factory_->createAudioTrack("lumorra-system-audio");
        if (track) audioTransceiver_ = peerConnection_->addTransceiver(track, rtc::RtcTransceiverDirection::sendOnly);
        if (!audioTransceiver_) throw RemoteTransportError::adapterUnavailable();
    });
}

asio::awaitable<void> NativeWebRTCEngine::openDataChannel(WebRTCDataChannelPolicy policy) {
    return onStrand([this, policy = std::move(policy)]() -> asio::awaitable<void> {
        if (!peerConnection_ || !delegate_) throw RemoteTransportError::closed();
        // The framework takes the limit as a 32-bit value: a wider one would be cut to another limit.
        if (policy.maximumRetransmits && (*policy.maximumRetransmits < INT32_MIN || *policy.maximumRetransmits > INT32_MAX))
            throw protocol::RemoteWireError::invalidValue("maximumRetransmits");
        rtc::RtcDataChannelInit init;
        init.ordered = policy.ordered;
        // The framework's "no limit" is -1. A limit of 0 is different and is passed on as 0,
        // meaning that lost messages are not sent again.
        init.maxRetransmits = policy.maximumRetransmits ? static_cast<int>(*policy.maximumRetransmits) : -1;
        auto channel = peerConnection_->createDataChannel(policy.label, init, {});
        if (!channel) throw RemoteTransportError::adapterUnavailable();
        // Registering makes the delegate observe the channel and lets send find it by its label. A
        // channel already stored under that label is replaced there without being closed.
        delegate_->registerChannel(std::move(channel));
        co_return;
    });
}

asio::awaitable<void> NativeWebRTCEngine::send(std::vector<std::uint8_t> payload, std::string channel) {
    return onStrand([this, payload = std::move(payload), channel = std::move(channel)]() -> asio::awaitable<void> {
        if (!delegate_) throw RemoteTransportError::closed();
        // A dropped message counts as done for the caller. Backpressure gets an error of its own,
        // so the caller can tell a full channel from one that is gone, which ends in the closed
        // error below.
        switch (delegate_->send(payload, channel)) {
            case NativeDataChannelSendResult::sent:
            case NativeDataChannelSendResult::dropped: co_return;
            case NativeDataChannelSendResult::backpressure: throw RemoteTransportError::dataChannelBackpressure();
            case NativeDataChannelSendResult::unavailable: break;
        }
        throw RemoteTransportError::closed();
    });
}

asio::awaitable<void> NativeWebRTCEngine::closeDataChannel(std::string channel) {
    return onStrand([this, channel = std::move(channel)]() -> asio::awaitable<void> {
        if (!delegate_) co_return;
        // An unknown label gives null and the call does nothing. Otherwise the channel is out of
        // the delegate's table and its observer is cleared before it is closed, so that this
        // deliberate close is not reported as a lost channel.
        if (auto removed = delegate_->removeChannel(channel)) {
            removed->setObserver({});
            removed->close();
        }
    });
}

// Builds the function that receives every decoded frame of one connection. It captures copies of
// the store, handler and relay and no pointer to the engine, so it can run away from the engine's
// strand.
std::function<void(WebRTCDecodedVideoFrame)> NativeWebRTCEngine::decodedFrameHandler(
    protocol::RemoteConnectionGeneration generation, std::shared_ptr<RemotePathTrace> trace) const {
    // One gate per connection: its first readable frame is always noticed.
    auto gate = std::make_shared<DecodedFrameNoticeGate>();
    return [store = frameStore_, onFrame = onFrame_, relay = relay_, gate, generation = std::move(generation),
            trace = std::move(trace)](WebRTCDecodedVideoFrame frame) {
        // Copied out first, because the frame is moved into the handler below while its size is
        // still needed afterwards.
        const auto metadata = frame.metadata;
        // Stored before the handler is called, since the pixel buffer leaves with the moved frame.
        // A listener told of the frame can therefore already find it in the store.
        if (store) store->store(frame.pixelBuffer, frame.markerToken, metadata, trace);
        onFrame(std::move(frame));
        // A size the store does not accept raises no event. Without a store, the gate alone
        // decides.
        if (store && !store->accepts(metadata.width, metadata.height)) return;
        if (!gate->consume(metadata.width, metadata.height, true)) return;
        relay->emit({WebRTCPeerEngineEvent::DecodedFrame{generation, metadata}});
    };
}

// Sets the source's limits from the settings alone, before any measurement. A preset decides
// everything by itself; otherwise the profile gives the maximum and supportsAdaptiveInput the
// minimum. Balanced gives 2560 at 30 frames per second, sharp 3840 at 60, and with neither preset
// nor profile there is no maximum and the rate is 60.
void NativeWebRTCEngine::prepareInitialVideoSource(WebRTCVideoSource& source, std::optional<RemoteQualityProfile> profile,
                                                   std::optional<Preset> preset,
                                                   std::optional<std::int64_t> viewportLongestEdge,
                                                   bool supportsAdaptiveInput) {
    constexpr std::int64_t adaptiveFloor = protocol::RemoteVideoQualityPresetLimits::minimumAdaptiveDimension;
    source.setResolutionScale(1.0);
    std::int64_t minimum = 0;
    std::optional<std::int64_t> maximum;
    std::int64_t fps = 60;
    if (preset) {
        const std::int64_t dimension = protocol::effectiveMaximumDimension(*preset, std::nullopt, viewportLongestEdge);
        // The lower bound is the adaptive floor, or the maximum itself where that is smaller, so
        // the minimum does not exceed the maximum.
        minimum = std::clamp<std::int64_t>(dimension, 0, adaptiveFloor);
        maximum = dimension;
        fps = *preset == Preset::automatic || *preset == Preset::saver ? 30 : 60;
    } else {
        minimum = supportsAdaptiveInput ? adaptiveFloor : 0;
        if (profile) {
            maximum = profileLimits(*profile).maximumDimension;
            fps = *profile == RemoteQualityProfile::balanced ? 30 : 60;
        }
    }
    source.setMinimumDimension(minimum);
    source.setMaximumDimension(maximum);
    source.setFrameRateLimit(fps);
}

// Applies a profile to the source, tracker, sender and bandwidth bounds together. A receiver that
// adapts its input gets the limits of the progressive policy, any other the fixed limits of the
// profile; for responsive those are 1280, 8'000'000 bps and 60 frames per second.
asio::awaitable<void> NativeWebRTCEngine::configureOutgoingVideo(RemoteQualityProfile profile,
                                                                 bool supportsAdaptiveInput) {
    return onStrand([this, profile, supportsAdaptiveInput]() -> asio::awaitable<void> {
        if (!peerConnection_ || !outgoingVideoSender_) throw RemoteTransportError::closed();
        constexpr std::int64_t adaptiveFloor = protocol::RemoteVideoQualityPresetLimits::minimumAdaptiveDimension;
        outgoingProfile_ = profile;
        supportsAdaptiveInput_ = supportsAdaptiveInput;
        // The preset from the settings outranks the profile passed in, which is translated into a
        // preset only when there is none.
        const Preset preset =
            initialOutgoingPreset_.value_or(protocol::remoteVideoQualityPresetFromLegacyProfile(profile));
        const auto [inputWidth, inputHeight] = videoSource_->inputDimensions();
        std::optional<std::int64_t> hostEdge;
        // The longest edge of the input, for example 2560 for 2560x1440. Before the source knows a
        // size it stays empty, so the policy is not given a screen of zero.
        if (std::max(inputWidth, inputHeight) >= 1) hostEdge = std::max(inputWidth, inputHeight);
        progressiveAdaptive_ = WebRTCProgressiveAdaptivePolicy(preset, hostEdge, initialViewportLongestEdge_, false);

        std::int64_t dimension = 0;
        std::int64_t maximumBitrate = 0;
        std::int64_t fps = 0;
        std::int64_t minimumDimension = 0;
        rtc::RtcDegradationPreference degradation = rtc::RtcDegradationPreference::maintainFramerate;
        if (supportsAdaptiveInput) {
            maximumBitrate = progressiveAdaptive_.maxBitrateBps();
            fps = progressiveAdaptive_.targetFramesPerSecond();
            dimension = progressiveAdaptive_.maximumDimension();
            minimumDimension = std::min(dimension, adaptiveFloor);
            // The policy steers size and rate itself here, so the framework must not scale on its
            // own as well. With fixed limits the framework adapts instead and favours frame rate
            // over resolution.
            degradation = rtc::RtcDegradationPreference::disabled;
        } else {
            const auto limits = profileLimits(profile);
            dimension = limits.maximumDimension;
            maximumBitrate = limits.maximumBitrateBps;
            fps = limits.framesPerSecond;
        }

        videoSource_->setMinimumDimension(std::max<std::int64_t>(minimumDimension, 0));
        videoStartup_ = WebRTCVideoStartupPolicy();
        relayHealth_ = WebRTCRelayHealthPolicy();
        pendingVideoContent_ = WebRTCVideoPendingContentPolicy(videoSource_->demandSnapshot());
        pendingVideoContentObserved_ = false;
        tracker_->setMaximumRate(toKbps(maximumBitrate), trackerFps(fps));
        videoSource_->setResolutionScale(1.0);
        videoSource_->setMaximumDimension(dimension);

        const auto start = clock_.continuous();
        trace("outgoing video configuration begin");
        // Shared by both exits, so a begin line in the trace is matched by an end line when the
        // sender has no encoding too.
        const auto finished = [&] {
            trace("outgoing video configuration end durationMs=" +
                  core::shortestDecimal(millisecondsSince(start, clock_.continuous())));
        };
        rtc::RtcRtpParameters parameters = outgoingVideoSender_->parameters();
        // There is nothing to write the limits to without an encoding. The source and tracker
        // already have their new limits when this throws.
        if (parameters.encodings.empty()) {
            finished();
            throw RemoteTransportError::adapterUnavailable();
        }
        // Limits are written to the first encoding; others, if present, keep theirs.
        auto& encoding = parameters.encodings.front();
        encoding.maxBitrateBps = maximumBitrate;
        encoding.minBitrateBps = kMinimumBitrateBps;
        encoding.maxFramerate = static_cast<double>(fps);
        encoding.scaleResolutionDownBy = 1.0;
        encoding.bitratePriority = 2.0;
        encoding.networkPriority = rtc::RtcPriority::high;
        parameters.degradationPreference = degradation;
        outgoingVideoSender_->setParameters(parameters);

        // The source is held to between 1 and 60 frames per second, while the handler is told the
        // requested rate.
        videoSource_->setFrameRateLimit(std::clamp<std::int64_t>(fps, 1, 60));
        reportTargetFramesPerSecond(fps);
        peerConnection_->setBitrateBounds(kMinimumBitrateBps, kBandwidthStartBps, maximumBitrate);
        // Remembers the floor just set, so applyProgressiveOutput can tell whether its own floor
        // differs.
        appliedBweMinimumBps_ = kMinimumBitrateBps;
        finished();
        co_return;
    });
}

// Carries one decision of the progressive policy to the source, tracker, sender and bandwidth
// bounds. The source and tracker are updated on every call, but the sender and the bounds only
// when a value differs, so repeating the same output does not disturb the framework.
void NativeWebRTCEngine::applyProgressiveOutput(const WebRTCProgressiveAdaptivePolicy::Output& output,
                                                std::optional<std::int64_t> bweFloorOverride,
                                                std::string_view pathLabel) {
    if (!outgoingVideoSender_) return;
    constexpr std::int64_t adaptiveFloor = protocol::RemoteVideoQualityPresetLimits::minimumAdaptiveDimension;
    const std::int64_t fps = output.targetFramesPerSecond;
    const std::int64_t maximumBitrate = output.maxBitrateBps;
    videoSource_->setMinimumDimension(std::clamp<std::int64_t>(output.maximumDimension, 0, adaptiveFloor));
    videoSource_->setFrameRateLimit(std::clamp<std::int64_t>(fps, 1, 60));
    videoSource_->setResolutionScale(1.0);
    videoSource_->setMaximumDimension(output.maximumDimension);
    reportTargetFramesPerSecond(fps);

    const std::int64_t minimumBitrate = outgoingPrivateLan_ ? kPrivateLanMinimumBitrateBps : kMinimumBitrateBps;
    // Rates below 1000 bps would round down to 0 kbps, so the tracker gets at least 1.
    tracker_->setMaximumRate(std::max<std::uint32_t>(toKbps(maximumBitrate), 1), trackerFps(fps));
    // An override can raise the floor but not lower it below the path's minimum, and the maximum
    // wins over both. For example, an override of 5'000'000 with a minimum of 1'000'000 and a
    // maximum of 3'000'000 gives 3'000'000.
    const std::int64_t floor =
        std::min(std::max(bweFloorOverride.value_or(minimumBitrate), minimumBitrate), maximumBitrate);

    rtc::RtcRtpParameters parameters = outgoingVideoSender_->parameters();
    if (parameters.encodings.empty()) return;
    auto& encoding = parameters.encodings.front();
    // Compared with what the sender reports now and not with the last output, so limits changed
    // elsewhere are corrected too.
    const bool encodingChanged = encoding.maxFramerate != static_cast<double>(fps) ||
                                 encoding.scaleResolutionDownBy != 1.0 || encoding.maxBitrateBps != maximumBitrate ||
                                 encoding.minBitrateBps != minimumBitrate;
    if (encodingChanged) {
        // New encoder limits start the pending content judgement afresh from the source's present
        // demand.
        pendingVideoContent_ = WebRTCVideoPendingContentPolicy(videoSource_->demandSnapshot());
        encoding.maxFramerate = static_cast<double>(fps);
        encoding.scaleResolutionDownBy = 1.0;
        encoding.maxBitrateBps = maximumBitrate;
        encoding.minBitrateBps = minimumBitrate;
        outgoingVideoSender_->setParameters(parameters);
        ++qualityParameterUpdates_;
    }

    const bool floorChanged = appliedBweMinimumBps_ != floor;
    if (floorChanged) trace("video budget floor bps=" + std::to_string(floor) + " path=" + std::string(pathLabel));
    if (!floorChanged && !encodingChanged) return;
    appliedBweMinimumBps_ = floor;
    // Needed when the floor moved and also when just the encoding changed, as that may have moved
    // the maximum. No start bitrate is given here, unlike in configureOutgoingVideo.
    if (peerConnection_) peerConnection_->setBitrateBounds(floor, std::nullopt, maximumBitrate);
}

// Builds the one-line text of a statistics sample. Missing measurements show as "?", so an unknown
// value is not mistaken for zero.
std::string NativeWebRTCEngine::statisticsLine(const WebRTCStatisticsSample& sample, std::int64_t submittedFrames,
                                               std::string_view audio) {
    std::optional<double> lossPercent;
    // The sample holds a fraction and the line shows percent: 0.015 prints as 1.5%.
    if (sample.packetLossFraction) lossPercent = *sample.packetLossFraction * 100;
    std::string line = "stats rttMs=" + decimal(sample.roundTripTimeMs, 0);
    line += " loss=" + decimal(lossPercent, 1) + "%";
    line += " availableBps=" + integer(sample.availableOutgoingBitrateBps);
    line += " encodeMs=" + decimal(sample.averageEncodeTimeMs, 1);
    line += " encoded=" + integer(sample.framesEncodedDelta);
    line += " sent=" + integer(sample.framesSentDelta);
    line += " submitted=" + std::to_string(submittedFrames);
    line += " decodeMs=" + decimal(sample.averageDecodeTimeMs, 1);
    line += " processingMs=" + decimal(sample.averageProcessingDelayMs, 1);
    line += " jitterMs=" + decimal(sample.averageJitterBufferDelayMs, 1);
    line += " fps=" + integer(sample.framesPerSecond);
    line += " size=" + integer(sample.frameWidth) + "x" + integer(sample.frameHeight);
    line += " dropped=" + integer(sample.framesDroppedDelta);
    line += " limited=" + std::string(toRawText(sample.qualityLimitationReason));
    line += " codec=" + (sample.videoCodec ? std::string(protocol::toWireText(*sample.videoCodec)) : std::string("?"));
    line += " ice=" + (sample.icePath ? sample.icePath->rawValue : std::string("?"));
    // Added as it comes, so the caller supplies any separating space.
    line += audio;
    return line;
}

void NativeWebRTCEngine::log(const WebRTCStatisticsSample& sample, std::int64_t submittedFrames,
                             std::string_view audio) {
    WebRTCDiag::log(statisticsLine(sample, submittedFrames, audio));
}

}  // namespace lumorra::webrtc
