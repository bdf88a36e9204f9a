/*
 * Keeps local and global key handlers in two tables and calls them when the test delivers an
 * event. Each delivery copies the handlers under the lock and calls the copies after it, so a
 * handler may add or remove monitors; one removed midway may still get the event in progress.
 */
#include "LumorraPlatform/testing/input/ScriptedKeyEventMonitors.h"

#include <vector>

namespace lumorra::testing {

std::optional<platform::KeyEventMonitors::Token> ScriptedKeyEventMonitors::addLocalMonitor(LocalHandler handler) {
    const std::scoped_lock hold(lock_);
    if (refuse) return std::nullopt;
    ++added_;
    // One counter numbers both tables: if a local monitor gets 5, the next global one gets 6. A
    // refused call uses up no number.
    local_[++next_] = std::move(handler);
    return next_;
}

std::optional<platform::KeyEventMonitors::Token> ScriptedKeyEventMonitors::addGlobalMonitor(GlobalHandler handler) {
    const std::scoped_lock hold(lock_);
    if (refuse) return std::nullopt;
    ++added_;
    global_[++next_] = std::move(handler);
    return next_;
}

void ScriptedKeyEventMonitors::removeMonitor(Token token) {
    const std::scoped_lock hold(lock_);
    // A token is in at most one table, so erasing from both needs no check of its kind.
    local_.erase(token);
    global_.erase(token);
}

bool ScriptedKeyEventMonitors::deliverLocal(const platform::KeyEvent& event) {
    std::vector<LocalHandler> handlers;
    {
        const std::scoped_lock hold(lock_);
        for (const auto& entry : local_) handlers.push_back(entry.second);
    }
    // The first handler to return true takes the event; the rest are not called.
    for (auto& handler : handlers)
        if (handler(event)) return true;
    return false;
}

void ScriptedKeyEventMonitors::deliverGlobal(const platform::KeyEvent& event) {
    std::vector<GlobalHandler> handlers;
    {
        const std::scoped_lock hold(lock_);
        for (const auto& entry : global_) handlers.push_back(entry.second);
    }
    for (auto& handler : handlers) handler(event);
}

std::size_t ScriptedKeyEventMonitors::localCount() const {
    const std::scoped_lock hold(lock_);
    return local_.size();
}

std::size_t ScriptedKeyEventMonitors::globalCount() const {
    const std::scoped_lock hold(lock_);
    return global_.size();
}

std::size_t ScriptedKeyEventMonitors::added() const {
    const std::scoped_lock hold(lock_);
    return added_;
}

}  // namespace lumorra::testing
