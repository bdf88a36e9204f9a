#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/audio/AudioInput.h"
#include "LumorraPlatform/audio/CuePlayer.h"
#include "LumorraPlatform/audio/MicrophoneAuthorization.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/input/GlobeKeyTap.h"
#include "LumorraPlatform/input/KeyEventMonitors.h"
#include "dictation/DictationCapability.h"
#include "dictation/MacDictationAudioFeedback.h"
#include "dictation/MacDictationMicrophone.h"
#include "dictation/MacGlobeKeySuppressor.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::mackit {

// The live platform operations of the dictation engine: key monitors for the hotkey, microphone access and
// capture, cue sounds, the globe-key suppressor, timers and the insertion target. Main context only; the
// record `ports()` builds keeps the backend alive, everything it installs holds it weakly.
class DictationSystemBackend : public std::enable_shared_from_this<DictationSystemBackend> {
public:
    static constexpr double trustPollSeconds = 5.0;

    struct Services {
        core::asio::any_io_executor main;
        core::Clock& clock;
        std::shared_ptr<platform::KeyEventMonitors> monitors;
        std::shared_ptr<const platform::HostPermissions> permissions;
        std::shared_ptr<platform::MicrophoneAuthorization> microphoneAccess;
        platform::AudioInputMaker inputs;
        MacDictationMicrophone::ConverterMaker converters = &platform::makeAudioConverter;
        std::shared_ptr<platform::CuePlayerFactory> cuePlayers;
        std::shared_ptr<platform::GlobeKeyTap> globeTaps;
        // The focused field of the frontmost program; throws NativeFailure.
        std::function<DictationCapability::ExternalTarget()> resolve;
    };

    // Installs nothing and asks for nothing.
    static std::shared_ptr<DictationSystemBackend> make(std::shared_ptr<platform::UserDefaults> defaults,
                                                        Services services);
    // The forms of this desktop: key monitors, trust and the target over the X server of $DISPLAY (each
    // opened at its first use), the sound server's default source and sink.
    static std::shared_ptr<DictationSystemBackend> live(std::shared_ptr<platform::UserDefaults> defaults,
                                                        core::asio::any_io_executor main);
    ~DictationSystemBackend();

    DictationSystemBackend(const DictationSystemBackend&) = delete;
    DictationSystemBackend& operator=(const DictationSystemBackend&) = delete;

    DictationCapability::Ports ports();

    // The platform's microphone status as the engine names it: anything unknown is refused.
    static std::string microphoneState(const std::string& status);

    std::size_t monitorCount() const noexcept { return monitors_.size(); }
    bool trustPollRunning() const noexcept { return trustPoll_ != nullptr; }
    bool trusted() const noexcept { return trusted_; }
    bool hasInput() const noexcept { return static_cast<bool>(input_); }
    const MacGlobeKeySuppressor& globe() const noexcept { return *globe_; }

private:
    struct Task;

    DictationSystemBackend(std::shared_ptr<platform::UserDefaults> defaults, Services services);

    static core::asio::awaitable<void> pollTrust(std::weak_ptr<DictationSystemBackend> owner,
                                                 std::shared_ptr<Task> task, core::Clock& clock);
    static core::asio::awaitable<bool> requestMicrophone(std::shared_ptr<DictationSystemBackend> self);
    static core::asio::awaitable<void> playStart(std::shared_ptr<DictationSystemBackend> self);
    static void cancel(const std::shared_ptr<Task>& task);

    DictationCapability::Permissions permissions() const;
    std::function<void()> monitor(DictationCapability::InputHandler handler);
    void installMonitors();
    void removeMonitors();
    void uninstallMonitors();
    bool handle(const platform::KeyEvent& event);
    void stop();
    void cue(std::string_view name);
    std::function<void()> schedule(double delaySeconds, std::function<void()> action);
    double now() const;

    Services services_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    MacDictationMicrophone microphone_;
    MacDictationAudioFeedback feedback_;
    std::shared_ptr<MacGlobeKeySuppressor> globe_;
    std::vector<platform::KeyEventMonitors::Token> monitors_;
    std::shared_ptr<Task> trustPoll_;
    bool trusted_ = false;
    DictationCapability::InputHandler input_;
};

}  // namespace lumorra::mackit
