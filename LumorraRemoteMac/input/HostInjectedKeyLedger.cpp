/*
 * Remembers the latest recorded key down time for each key code in one process-wide table under a
 * mutex, so that a caller can ask whether a key was injected recently. Recorded and queried times
 * must share a time base, such as the one uptimeSeconds() gives.
 */
#include "LumorraRemoteMac/input/HostInjectedKeyLedger.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace lumorra::host {

namespace {

// Created on first use and never freed: event posters may still record while the process exits.
struct Ledger {
    std::mutex lock;
    std::unordered_map<std::uint16_t, double> recent;
};

Ledger& ledger() {
    static auto* instance = new Ledger;
    return *instance;
}

}  // namespace

void HostInjectedKeyLedger::recordKeyDown(std::uint16_t keyCode, double at) {
    Ledger& l = ledger();
    const std::scoped_lock lock(l.lock);
    l.recent.insert_or_assign(keyCode, at);
}

bool HostInjectedKeyLedger::wasInjected(std::uint16_t keyCode, double within, double now) {
    Ledger& l = ledger();
    std::optional<double> recorded;
    {
        const std::scoped_lock lock(l.lock);
        if (const auto found = l.recent.find(keyCode); found != l.recent.end()) recorded = found->second;
    }
    // With a window of 0.5 and a record at 10.0, 10.5 still matches and 10.75 does not.
    return recorded && now - *recorded <= within;
}

double HostInjectedKeyLedger::uptimeSeconds(const core::Clock& clock) {
    return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
}

}  // namespace lumorra::host
