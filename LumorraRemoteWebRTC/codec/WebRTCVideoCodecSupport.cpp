/*
 * Decides whether HEVC may be used for encoding on the host and for decoding on the controller.
 * Each answer passes the same gates in order: an environment switch, a user default, the recorded
 * codec health, then the hardware. The environment and hardware results are read once and kept,
 * while the default and the health are consulted again on each call, so an answer can turn to
 * false later.
 */
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecSupport.h"

#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraRemoteProtocol/host/RemoteHostCapabilities.h"

namespace lumorra::webrtc {

WebRTCVideoCodecSupport::WebRTCVideoCodecSupport(platform::EnvironmentLookup environment,
                                                 std::shared_ptr<platform::UserDefaults> defaults,
                                                 std::shared_ptr<platform::VideoCodecHardware> hardware,
                                                 WebRTCVideoCodecHealth* health)
    : environment_(std::move(environment)),
      defaults_(std::move(defaults)),
      hardware_(std::move(hardware)),
      health_(health) {}

const WebRTCVideoCodecSupport& WebRTCVideoCodecSupport::process() {
    static const auto* const support = new WebRTCVideoCodecSupport(
        platform::processEnvironment(), platform::SystemUserDefaults::standard(), platform::systemVideoCodecHardware());
    return *support;
}

bool WebRTCVideoCodecSupport::environmentAllows() const {
    // call_once makes concurrent first callers wait for the write, so the plain bool is read
    // without a lock. Only the exact value "0" forbids; an unset variable or "false" allows.
    std::call_once(environmentOnce_, [this] {
        const auto value = environment_ ? environment_(environmentVariable) : std::nullopt;
        environmentAllows_ = !(value && *value == "0");
    });
    return environmentAllows_;
}

bool WebRTCVideoCodecSupport::defaultAllows() const {
    return !(defaults_ && defaults_->boolean(disabledDefaultsKey).value_or(false));
}

WebRTCVideoCodecHealth& WebRTCVideoCodecSupport::health() const {
    return health_ ? *health_ : WebRTCVideoCodecHealth::shared();
}

bool WebRTCVideoCodecSupport::hostEncodesHEVC() const {
    // The hardware query runs only once these gates pass; a missing hardware object is then
    // remembered as false.
    if (!environmentAllows() || !defaultAllows() || health().encoder()) return false;
    std::call_once(encodeOnce_, [this] { hardwareEncodes_ = hardware_ && hardware_->encodesHEVC(); });
    return hardwareEncodes_;
}

bool WebRTCVideoCodecSupport::controllerDecodesHEVC() const {
    if (!environmentAllows() || !defaultAllows() || health().decoder()) return false;
    std::call_once(decodeOnce_, [this] { hardwareDecodes_ = hardware_ && hardware_->decodesHEVC(); });
    return hardwareDecodes_;
}

std::vector<std::string> WebRTCVideoCodecSupport::controllerVideoFeatures() const {
    if (!controllerDecodesHEVC()) return {};
    return {std::string(protocol::RemoteVideoCapability::hevcV1)};
}

}  // namespace lumorra::webrtc
