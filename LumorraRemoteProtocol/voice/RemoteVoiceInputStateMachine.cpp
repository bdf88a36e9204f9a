#include "LumorraRemoteProtocol/voice/RemoteVoiceInputStateMachine.h"

#include "LumorraRemoteProtocol/voice/RemoteVoiceAppendPolicy.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include "text/UserCharacters.h"

namespace lumorra::protocol {

namespace {

bool isRunning(RemoteVoiceInputPhase phase) {
    return phase == RemoteVoiceInputPhase::listening || phase == RemoteVoiceInputPhase::finishing;
}

}  // namespace

bool RemoteVoiceInputStateMachine::begin(std::string_view pressGeneration) {
    if (isRunning(phase)) return false;
    const std::string_view trimmed = core::trimmedWhiteSpaceByGrapheme(pressGeneration);
    if (trimmed.empty()) return false;
    phase = RemoteVoiceInputPhase::listening;
    generation = std::string(trimmed);
    finalInjected = false;
    injectedText.clear();
    return true;
}

void RemoteVoiceInputStateMachine::release() {
    if (phase == RemoteVoiceInputPhase::listening) phase = RemoteVoiceInputPhase::finishing;
}

void RemoteVoiceInputStateMachine::cancel() { *this = RemoteVoiceInputStateMachine{}; }

RemoteVoiceInputAction RemoteVoiceInputStateMachine::resolvePartial(std::string_view,
                                                                    const std::optional<std::string>&, bool) const {
    return RemoteVoiceInputAction::none();
}

RemoteVoiceInputAction RemoteVoiceInputStateMachine::resolveFinal(std::string_view text,
                                                                  const std::optional<std::string>& currentGeneration,
                                                                  bool canInject) {
    if (!isRunning(phase)) return RemoteVoiceInputAction::none();
    std::string recognized = normalized(text);
    if (recognized.empty()) {
        generation.reset();
        if (!injectedText.empty()) {
            finalInjected = true;
            phase = RemoteVoiceInputPhase::idle;
            return RemoteVoiceInputAction::none();
        }
        phase = RemoteVoiceInputPhase::failed;
        return RemoteVoiceInputAction::noSpeech();
    }
    if (currentGeneration == generation && canInject) {
        if (finalInjected) return RemoteVoiceInputAction::none();
        RemoteVoiceInputAction action = RemoteVoiceInputAction::none();
        if (auto delta = RemoteVoiceAppendPolicy::appendDelta(injectedText, recognized)) {
            injectedText += *delta;
            action = RemoteVoiceInputAction::inject(std::move(*delta));
        }
        finalInjected = true;
        phase = RemoteVoiceInputPhase::idle;
        generation.reset();
        return action;
    }
    phase = RemoteVoiceInputPhase::failed;
    generation.reset();
    return RemoteVoiceInputAction::connectionLost(std::move(recognized));
}

std::string RemoteVoiceInputStateMachine::normalized(std::string_view text) {
    std::string result;
    bool pendingSpace = false;
    for (std::string_view character : core::graphemeClusters(text)) {
        if (core::isWhiteSpaceGrapheme(character)) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) result += ' ';
        pendingSpace = false;
        result += character;
    }
    return result;
}

}  // namespace lumorra::protocol
