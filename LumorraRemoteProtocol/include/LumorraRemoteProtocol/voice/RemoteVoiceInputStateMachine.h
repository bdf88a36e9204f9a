#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::protocol {

enum class RemoteVoiceInputPhase {
    idle,       // no press
    listening,  // button held, recording
    finishing,  // button released, waiting for the final result
    failed,     // the last press ended without typing
};

// What the caller must do with a recognizer result.
struct RemoteVoiceInputAction {
    struct Inject {  // type this text on the host
        std::string text;
        bool operator==(const Inject&) const = default;
    };
    struct ConnectionLost {  // the press cannot be typed; hand the recognized text back to the user
        std::string text;
        bool operator==(const ConnectionLost&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    struct NoSpeech {  // tell the user nothing was heard
        bool operator==(const NoSpeech&) const = default;
    };

    std::variant<Inject, ConnectionLost, None, NoSpeech> value = None{};

    static RemoteVoiceInputAction inject(std::string text) { return {Inject{std::move(text)}}; }
    static RemoteVoiceInputAction connectionLost(std::string text) { return {ConnectionLost{std::move(text)}}; }
    static RemoteVoiceInputAction none() { return {None{}}; }
    static RemoteVoiceInputAction noSpeech() { return {NoSpeech{}}; }

    bool operator==(const RemoteVoiceInputAction&) const = default;
};

// One press of the controller's microphone button: whether and what to type when the recognizer
// delivers, given that the connection may have changed or stopped taking input meanwhile.
//
// The fields are open like those of any value record; `begin` is the way to start a press.
struct RemoteVoiceInputStateMachine {
    RemoteVoiceInputPhase phase = RemoteVoiceInputPhase::idle;
    std::optional<std::string> generation;  // the connection generation the press began in
    bool finalInjected = false;             // the final result of the press has been handled
    std::string injectedText;               // what this press has typed so far

    // False, changing nothing, while a press runs or when the trimmed generation is empty.
    bool begin(std::string_view generation);
    void release();
    void cancel();

    // Partial results never type anything.
    RemoteVoiceInputAction resolvePartial(std::string_view text, const std::optional<std::string>& currentGeneration,
                                          bool canInject) const;
    RemoteVoiceInputAction resolveFinal(std::string_view text, const std::optional<std::string>& currentGeneration,
                                        bool canInject);

    // Split at every whitespace character, empty pieces dropped, joined with one space.
    static std::string normalized(std::string_view text);

    bool operator==(const RemoteVoiceInputStateMachine&) const = default;
};

}  // namespace lumorra::protocol
