#pragma once

#include "LumorraCore/testing/ChildProcess.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace lumorra::testing {

// A sound server of the test's own: a private PulseAudio daemon with no configuration but a null sink
// (its monitor is the default source), its socket, HOME and runtime folder in a temporary folder that
// PULSE_SERVER points at while this object lives. Nothing runs until start().
class PrivateSoundServer {
public:
    static constexpr const char* kPulseAudio = "/usr/bin/pulseaudio";
    static constexpr const char* kPacat = "/usr/bin/pacat";
    static constexpr const char* kPactl = "/usr/bin/pactl";

    // False when pulseaudio, pacat or pactl is missing (scripts/install-deps.sh).
    static bool installed();

    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Starts the daemon and waits for its socket and its default source; false when that fails.
    bool start();
    void stopDaemon();
    // A sine of `hertz` at half scale into the default sink until stopTone().
    void playTone(double hertz);
    void stopTone();

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::array<std::optional<std::string>, 3> saved_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> player_;
    std::thread toneWriter_;
    std::atomic<bool> stopWriting_{false};
};

}  // namespace lumorra::testing
