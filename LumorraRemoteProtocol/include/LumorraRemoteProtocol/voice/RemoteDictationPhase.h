#pragma once

#include <optional>
#include <variant>

namespace lumorra::protocol {

enum class RemoteDictationFailure {
    microphoneDenied,
    microphoneUnavailable,
    noSpeech,
    network,
    auth,
    service,
    notDelivered,
    restoreFailed,
};

// The state the dictation control shows.
struct RemoteDictationPhase {
    struct Inserted {  // text was typed; whether a restore is offered
        bool restorable = false;
        bool operator==(const Inserted&) const = default;
    };
    struct Failed {
        RemoteDictationFailure failure = RemoteDictationFailure::service;
        bool operator==(const Failed&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Listening {
        bool operator==(const Listening&) const = default;
    };
    struct Recognizing {
        bool operator==(const Recognizing&) const = default;
    };
    struct Polishing {
        bool operator==(const Polishing&) const = default;
    };
    struct Restoring {
        bool operator==(const Restoring&) const = default;
    };
    struct Restored {
        bool operator==(const Restored&) const = default;
    };

    std::variant<Inserted, Failed, Idle, Listening, Recognizing, Polishing, Restoring, Restored> value = Idle{};

    // False while listening, recognizing, polishing or restoring.
    bool acceptsPress() const noexcept;
    // Seconds after which the control returns by itself; none for the working phases, idle and an
    // undelivered text.
    std::optional<double> autoDismissSeconds() const noexcept;

    bool operator==(const RemoteDictationPhase&) const = default;
};

}  // namespace lumorra::protocol
