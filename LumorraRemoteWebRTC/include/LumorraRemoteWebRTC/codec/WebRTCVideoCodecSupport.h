#pragma once

#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/media/VideoCodecHardware.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecHealth.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// Whether this host may encode H.265 and a controller may decode it. The environment switch
// ("LUMORRA_REMOTE_HEVC" exactly "0" turns it off) and the hardware are asked once; the user default
// "LumorraRemoteHEVCDisabled" and the health record on every call.
class WebRTCVideoCodecSupport {
public:
    static constexpr const char* environmentVariable = "LUMORRA_REMOTE_HEVC";
    static constexpr const char* disabledDefaultsKey = "LumorraRemoteHEVCDisabled";

    // `health` must outlive the support; nullptr reads WebRTCVideoCodecHealth::shared() at each call.
    WebRTCVideoCodecSupport(platform::EnvironmentLookup environment, std::shared_ptr<platform::UserDefaults> defaults,
                            std::shared_ptr<platform::VideoCodecHardware> hardware,
                            WebRTCVideoCodecHealth* health = nullptr);

    // The process's answers: its environment, the standard user defaults, this machine's hardware and
    // the shared health record.
    static const WebRTCVideoCodecSupport& process();

    bool hostEncodesHEVC() const;
    bool controllerDecodesHEVC() const;
    // ["video.hevc.v1"] when the controller decodes H.265, else empty.
    std::vector<std::string> controllerVideoFeatures() const;

private:
    bool environmentAllows() const;
    bool defaultAllows() const;
    WebRTCVideoCodecHealth& health() const;

    platform::EnvironmentLookup environment_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<platform::VideoCodecHardware> hardware_;
    WebRTCVideoCodecHealth* health_;
    mutable std::once_flag environmentOnce_, encodeOnce_, decodeOnce_;
    mutable bool environmentAllows_ = true, hardwareEncodes_ = false, hardwareDecodes_ = false;
};

}  // namespace lumorra::webrtc
