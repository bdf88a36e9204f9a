#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraMacKit/server/NativeEvents.h"
#include "LumorraMacKit/server/NativeJSON.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "dictation/MacDictationHoldDetector.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The engine of hold-to-talk dictation: turns holds of the hotkey into hold events, records one take at
// a time and streams it as audio events, and keeps the targets and receipts of insertions. All platform
// work goes through `Ports`. Main context only; every callback it hands out holds it weakly.
class DictationCapability : public std::enable_shared_from_this<DictationCapability> {
public:
    static constexpr std::string_view hotkeyKey = "lumorra.dictation.hotkey";
    static constexpr std::string_view soundsKey = "lumorra.dictation.sounds";
    static constexpr std::string_view polishKey = "lumorra.dictation.polish";

    static constexpr std::size_t audioEventBytes = 12'288;
    static constexpr std::int64_t takeByteLimit = 9'600'000;
    static constexpr double takeCapSeconds = 300;
    static constexpr std::size_t stoppedTakesKept = 32;
    static constexpr std::size_t receiptsKept = 32;
    static constexpr double receiptLifetimeSeconds = 30;
    static constexpr double revertWindowSeconds = 4;
    static constexpr double learnFromSeconds = 8;
    // What the UI shell is told every target lives on.
    static constexpr std::string_view targetSurface = "mac_global";

    struct Take {
        std::string id;  // lower case
        std::int64_t generation = 0;
        bool stopped = false;
        bool started = false;  // capture really started
        std::int64_t sequence = 0;
        std::int64_t bytes = 0;
        bool operator==(const Take&) const = default;
    };

    struct Insertion {
        bool canRevert = false;
        bool canLearn = false;
        std::function<core::asio::awaitable<bool>(std::string text)> revert;
        std::function<std::optional<std::string>()> learn;
    };

    struct ExternalTarget {
        std::string category;
        std::function<core::asio::awaitable<Insertion>(std::string text, std::function<bool()> isCurrent)> insert;
    };

    struct Target {
        std::string takeId;
        std::int64_t generation = 0;
        ExternalTarget value;
    };

    struct Receipt {
        double insertedAt = 0;  // seconds on `Ports::now`
        Insertion value;
    };

    struct Permissions {
        std::string microphone;  // "notDetermined", "authorized", or a refused state
        bool accessibility = false;
    };

    // Feeds one modifier change or key down; true asks the monitor to consume the event.
    using InputHandler = std::function<bool(const MacDictationHoldDetector::Input&)>;
    // Called on a capture thread per buffer: 16-bit little-endian mono PCM at 16 kHz and a loudness level.
    using ChunkHandler = std::function<void(std::span<const std::uint8_t> pcm, float level)>;

    struct Ports {
        platform::UserDefaults& defaults;
        std::function<Permissions()> permissions;
        std::function<core::asio::awaitable<bool>()> requestMicrophone;
        // Installs the key monitors; the answer uninstalls them.
        std::function<std::function<void()>(InputHandler)> monitor;
        // Prepares capture without starting it; throws when no usable input exists.
        std::function<void(ChunkHandler)> prepare;
        std::function<void()> start;  // throws when capture cannot start
        std::function<void()> stop;   // harmless when nothing runs
        std::function<core::asio::awaitable<void>()> playStart;
        std::function<void(std::string_view cue)> cue;  // "inserted", "stop" or "cancel"
        std::function<void()> armFn;
        std::function<void()> releaseFn;
        std::function<ExternalTarget()> resolve;
        std::function<double()> now;  // uptime seconds, the key events' clock
        // Runs the action on the main context after the delay unless the answer is called first.
        std::function<std::function<void()>(double delaySeconds, std::function<void()> action)> schedule;
    };

    // Disabled; the hotkey comes from the stored setting.
    static std::shared_ptr<DictationCapability> make(Ports ports, core::asio::any_io_executor main,
                                                     core::Random& random = core::systemRandom());

    DictationCapability(const DictationCapability&) = delete;
    DictationCapability& operator=(const DictationCapability&) = delete;

    NativeJSON status() const;
    NativeJSON configure(const NativeJSON& params, NativeEvents events);
    bool handle(const MacDictationHoldDetector::Input& input);
    core::asio::awaitable<NativeJSON> start(NativeJSON params, NativeEvents events);
    NativeJSON stop(const NativeJSON& params);
    NativeJSON cue(const NativeJSON& params);
    // The focused field, for the given take; replaces any earlier target.
    NativeJSON resolveTarget(const NativeJSON& params);
    // Uses up the target whatever happens; keeps a receipt only for a take still current after the write.
    core::asio::awaitable<NativeJSON> insert(NativeJSON params);
    // Uses up the receipt; reverts only within the first seconds after the insertion.
    core::asio::awaitable<NativeJSON> revert(NativeJSON params);
    // A term learnt from the user's correction, asked only once the user had time to correct.
    NativeJSON learn(const NativeJSON& params);
    // One converted buffer of take `id` started in generation `expected`.
    void audio(std::span<const std::uint8_t> pcm, float level, const std::string& id, std::int64_t expected);
    void limit(const std::string& id, std::int64_t expected);
    void pruneReceipts();
    void shutdown();

    // Parameter rules shared by the dictation operations; faults throw NativeFailure "dictation_invalid".
    static std::string uuid(const NativeJSON& params, std::string_view key);
    static std::string boundedText(const NativeJSON& params, std::string_view key);

    bool enabled() const noexcept { return enabled_; }
    std::int64_t generation() const noexcept { return generation_; }
    const std::optional<Take>& take() const noexcept { return take_; }
    const std::deque<std::string>& stoppedTakes() const noexcept { return stoppedTakes_; }
    const MacDictationHoldDetector& detector() const noexcept { return detector_; }
    const std::optional<std::string>& holdId() const noexcept { return holdId_; }
    // For the target and receipt operations.
    std::map<std::string, Target>& targets() noexcept { return targets_; }
    std::map<std::string, Receipt>& receipts() noexcept { return receipts_; }
    const Ports& ports() const noexcept { return ports_; }

private:
    DictationCapability(Ports ports, core::asio::any_io_executor main, core::Random& random);

    bool current(const std::string& id, std::int64_t expected) const;
    // The take still has this id and generation, stopped or not.
    bool holds(const std::string& takeId, std::int64_t expected) const;
    void emit(std::string_view name, NativeJSON data) const;
    void emitHold(std::string_view phase, const std::string& id) const;
    static void callAndClear(std::function<void()>& operation);

    Ports ports_;
    core::asio::any_io_executor main_;
    core::Random& random_;
    bool enabled_ = false;
    std::int64_t generation_ = 0;
    std::optional<Take> take_;
    std::deque<std::string> stoppedTakes_;
    MacDictationHoldDetector detector_;
    std::optional<std::string> holdId_;
    std::optional<NativeEvents> events_;
    std::function<void()> removeMonitor_;
    std::function<void()> cancelTick_;
    std::function<void()> cancelCap_;
    std::map<std::string, Target> targets_;
    std::map<std::string, Receipt> receipts_;
};

}  // namespace lumorra::mackit
