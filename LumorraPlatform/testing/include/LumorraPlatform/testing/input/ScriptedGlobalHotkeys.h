/*
 * Keeps hot-key handlers, registrations and key-down monitors in memory so that a test can trigger
 * them by hand. Both classes copy the handlers they need under their mutex and run the copies
 * after releasing it, so a handler may call back into the same object without deadlocking. A
 * registration is only recorded: press() passes its identifier to the handlers without looking it
 * up among the registrations.
 */
#pragma once

#include "LumorraPlatform/input/GlobalHotkeys.h"
#include "LumorraPlatform/input/KeyDownMonitors.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace lumorra::testing {

// Hot keys in memory: registrations are kept and pressed by the test through the handler chain
// (newest first, stopping at the first answer other than notHandled). Installation and registration
// can be refused.
class ScriptedGlobalHotkeys final : public platform::GlobalHotkeys {
public:
    struct Registration {
        std::uint16_t keyCode = 0;
        std::uint32_t modifiers = 0;
        platform::GlobalHotkeyID id;
    };

    bool refuseHandlers = false;
    bool refuseRegistrations = false;

    bool installHandler(Handler handler) override {
        const std::scoped_lock hold(lock_);
        if (refuseHandlers) return false;
        // Inserting at the front gives press() its newest-first order: installing A and then B
        // leaves the chain as B, A.
        handlers_.insert(handlers_.begin(), std::move(handler));
        return true;
    }
    std::optional<Reference> registerHotkey(std::uint16_t keyCode, std::uint32_t modifiers,
                                            platform::GlobalHotkeyID id) override {
        const std::scoped_lock hold(lock_);
        if (refuseRegistrations) return std::nullopt;
        // The first reference is 1, and an erased one is not handed out again because next_ only
        // grows. Registering the same key twice makes two entries, each removed by its own
        // reference.
        registrations_[++next_] = {keyCode, modifiers, id};
        return next_;
    }
    void unregisterHotkey(Reference reference) override {
        const std::scoped_lock hold(lock_);
        registrations_.erase(reference);
    }

    std::vector<Registration> registrations() const {
        const std::scoped_lock hold(lock_);
        std::vector<Registration> out;
        // The map is ordered by reference, so the result is in registration order.
        for (const auto& [reference, registration] : registrations_) out.push_back(registration);
        return out;
    }
    std::size_t handlerCount() const {
        const std::scoped_lock hold(lock_);
        return handlers_.size();
    }
    // Runs the chain for a press with this identifier (none: unreadable) and answers its status.
    std::int32_t press(std::optional<platform::GlobalHotkeyID> id) {
        std::vector<Handler> chain;
        {
            const std::scoped_lock hold(lock_);
            // A handler installed while this press runs joins the chain from the next press on.
            chain = handlers_;
        }
        for (auto& handler : chain) {
            const std::int32_t status = handler(id);
            if (status != notHandled) return status;
        }
        return notHandled;
    }

private:
    mutable std::mutex lock_;
    std::vector<Handler> handlers_;
    std::map<Reference, Registration> registrations_;
    Reference next_ = 0;
};

// Key-down monitors in memory; the test delivers events to the monitors of one scope.
class ScriptedKeyDownMonitors final : public platform::KeyDownMonitors {
public:
    bool refuseGlobal = false;

    std::optional<Token> addMonitor(Scope scope, Handler handler) override {
        const std::scoped_lock hold(lock_);
        // Only the global scope can be refused, and a refusal uses up no token.
        if (scope == Scope::global && refuseGlobal) return std::nullopt;
        monitors_[++next_] = {scope, std::move(handler)};
        return next_;
    }
    void removeMonitor(Token token) override {
        const std::scoped_lock hold(lock_);
        monitors_.erase(token);
    }

    std::size_t count(Scope scope) const {
        const std::scoped_lock hold(lock_);
        std::size_t n = 0;
        for (const auto& [token, monitor] : monitors_) n += monitor.scope == scope ? 1 : 0;
        return n;
    }
    void deliver(Scope scope, const platform::KeyDownEvent& event) {
        std::vector<Handler> targets;
        {
            const std::scoped_lock hold(lock_);
            // Tokens ascend, so the oldest monitor runs first, the reverse of press(). A monitor
            // removed by an earlier handler of the same delivery still gets this event, since its
            // handler was already copied.
            for (const auto& [token, monitor] : monitors_)
                if (monitor.scope == scope) targets.push_back(monitor.handler);
        }
        for (auto& handler : targets) handler(event);
    }

private:
    struct Monitor {
        Scope scope;
        Handler handler;
    };
    mutable std::mutex lock_;
    std::map<Token, Monitor> monitors_;
    Token next_ = 0;
};

}  // namespace lumorra::testing
