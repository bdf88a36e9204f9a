/*
 * Runs a PulseAudio daemon in a temporary folder and points this process's environment at it, so
 * sound tests stay off the user's own server. The constructor prepares the folder and variables,
 * start() launches the daemon, and playTone() feeds it from a thread through a pacat child.
 * Destruction goes in reverse: tone, daemon, environment, folder.
 */
#include "LumorraPlatform/testing/audio/PrivateSoundServer.h"

#include "LumorraCore/testing/Eventually.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace lumorra::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNames[] = {"HOME", "XDG_RUNTIME_DIR", "PULSE_SERVER"};

std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

bool PrivateSoundServer::installed() {
    return access(kPulseAudio, X_OK) == 0 && access(kPacat, X_OK) == 0 && access(kPactl, X_OK) == 0;
}

PrivateSoundServer::PrivateSoundServer() {
    folder_ = fs::temp_directory_path() / ("lumorra-pulse-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Must come before the setenv calls, or the destructor would restore the private values. An
    // unset variable is kept as nullopt, so it is later unset again instead of becoming empty.
    for (std::size_t i = 0; i < saved_.size(); ++i) saved_[i] = get(kNames[i]);
    setenv("HOME", folder_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (folder_ / "native").string()).c_str(), 1);
}

PrivateSoundServer::~PrivateSoundServer() {
    stopTone();
    stopDaemon();
    for (std::size_t i = 0; i < saved_.size(); ++i) restore(kNames[i], saved_[i]);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

bool PrivateSoundServer::start() {
    daemon_ = std::make_unique<ChildProcess>(
        kPulseAudio,
        std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "native").string(),
                                 "-L", "module-null-sink sink_name=lumorra_test"},
        ChildProcess::Options{.endsWithTest = true});
    if (!eventually([&] { return fs::exists(folder_ / "native"); })) return false;
    // The socket can exist before the daemon answers commands, so pactl is retried until it exits
    // with 0. Making the null sink's monitor the default source lets a recorder hear what is
    // played into that sink.
    return eventually([&] {
        ChildProcess pactl(kPactl, {"set-default-source", "lumorra_test.monitor"});
        return pactl.wait() == 0;
    });
}

void PrivateSoundServer::stopDaemon() { daemon_.reset(); }

void PrivateSoundServer::playTone(double hertz) {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier tone is
    // finished first. That leaves stopWriting_ true, hence the reset before the new thread starts.
    stopTone();
    stopWriting_ = false;
    player_ = std::make_unique<ChildProcess>(
        kPacat, std::vector<std::string>{"--playback", "--format=float32le", "--rate=48000", "--channels=1"},
        ChildProcess::Options{.endsWithTest = true});
    toneWriter_ = std::thread([this, hertz] {
        // 4800 samples at 48000 Hz are 0.1 s, written over and over. The repeats join smoothly
        // when hertz is a multiple of 10: 440 Hz fits exactly 44 cycles.
        std::vector<float> tone(4800);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 48000));
        const std::string_view bytes(reinterpret_cast<const char*>(tone.data()), tone.size() * sizeof(float));
        while (!stopWriting_ && player_->write(bytes)) {
        }
    });
}

void PrivateSoundServer::stopTone() {
    stopWriting_ = true;
    if (player_) player_->closeOutput();  // the writer's next write fails and it ends
    if (toneWriter_.joinable()) toneWriter_.join();
    player_.reset();  // kills pacat once nothing writes to it
}

}  // namespace lumorra::testing
