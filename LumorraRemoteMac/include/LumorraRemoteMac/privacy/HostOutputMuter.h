#pragma once

#include "LumorraPlatform/audio/AudioOutputDevices.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/privacy/HostOutputMuting.h"

#include <memory>

namespace lumorra::host {

// Mutes the default output device by its mute switch where that can be set and confirmed, else by
// turning its main volume down to zero; restores the device found by its identifier. Keeps no state;
// calls block for the platform's calls and may run on any thread.
class HostOutputMuter final : public HostOutputMuting {
public:
    // A volume at or below this counts as silent.
    static constexpr float silentVolume = 0.0001f;

    HostOutputMuter(std::shared_ptr<platform::AudioOutputDevices> devices, std::shared_ptr<HostDiagLog> log);

    bool isMuted() override;
    HostOutputMuteRecord mute() override;
    void restore(const HostOutputMuteRecord& record) override;

private:
    std::shared_ptr<platform::AudioOutputDevices> devices_;
    std::shared_ptr<HostDiagLog> log_;
};

}  // namespace lumorra::host
