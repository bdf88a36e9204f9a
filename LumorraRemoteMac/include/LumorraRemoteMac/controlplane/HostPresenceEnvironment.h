#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/system/PlatformDictionary.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// What the presence renewal needs beyond the service: its clock, where its progress records go and
// how it sees the local privacy covers on screen.
struct HostPresenceEnvironment {
    using Fields = std::map<std::string, std::string>;
    // In production the connection journal's recordHostConnection; none writes no records.
    using Recorder = std::function<void(const Fields&, const protocol::RemoteConnectionGeneration&)>;
    // The window server's on-screen windows, all of them.
    using WindowList = std::function<std::vector<platform::PlatformDictionary>()>;

    core::Clock* clock = &core::defaultClock();
    Recorder recorder;
    // Without a window list or the running programs no privacy cover is seen.
    WindowList onScreenWindows;
    std::shared_ptr<const platform::RunningApplications> applications;
    // This program's identity in the terms of `applications`; none when it has none.
    std::optional<std::string> ownIdentity;

    // The identity `applications` gives this process.
    static std::optional<std::string> ownIdentityIn(const platform::RunningApplications& applications);
};

}  // namespace lumorra::host
