#pragma once

#include "LumorraPlatform/app/AppleEvents.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::platform {

// One event a running script sends: a get-data event for a specifier of a process.
struct ScriptEvent {
    AppleEventTarget target;
    AppleEventSpecifier specifier;
};

// The reply the send fills in; 'errn' absent when the reply carries no error number.
struct ScriptEventReply {
    std::optional<std::int32_t> errn;
    std::optional<std::string> string;
};

// The in-process scripting languages. Every event a script sends goes through its instance's send
// procedure, which may be replaced for the length of a run.
class ScriptComponent {
public:
    // event, reply (null when none is wanted), send mode, priority, time-out in ticks (1/60 s), idle and
    // filter procedures, reference constant; an OS status.
    using SendProcedure = std::int32_t (*)(const ScriptEvent& event, ScriptEventReply* reply, std::int32_t sendMode,
                                           std::int16_t priority, std::int32_t timeoutTicks, void* idle,
                                           void* filter, void* context);
    struct SendHook {
        SendProcedure procedure = nullptr;  // null: the standard send
        void* context = nullptr;
    };

    // What an execution gave: the string value of its result, and its error information on failure.
    struct ScriptError {
        std::optional<std::int64_t> number;  // none when missing or not a number
        std::optional<std::string> message;
    };
    struct Execution {
        std::optional<std::string> result;
        std::optional<ScriptError> error;
    };

    // A language instance: its scripts share its send procedure and nothing else.
    class Instance {
    public:
        virtual ~Instance() = default;
        // The current send procedure and its reference constant; none when it cannot be read.
        virtual std::optional<SendHook> sendHook() = 0;
        virtual bool installSendHook(SendHook hook) = 0;
        // Compiles `source` (no file, no storage options) and executes it on the calling thread.
        virtual Execution execute(std::string_view source) = 0;
    };

    virtual ~ScriptComponent() = default;
    // A new instance of the language with this name ("AppleScript", "JavaScript"); none when the
    // language is not there.
    virtual std::unique_ptr<Instance> instance(std::string_view language) = 0;
    // The standard event send, which an instance with no procedure of its own uses.
    virtual SendHook standardSend() = 0;
};

}  // namespace lumorra::platform
