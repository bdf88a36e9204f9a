/*
 * Keeps the marks in one queue in the order they were noted: new entries go on the back and
 * lookups scan from the front, so the oldest match wins. Noting and looking up both age out old
 * entries first, by the uptime passed in, so callers must read the same clock.
 */
#include "linux/input/XTestInjectionRecord.h"

#include <deque>
#include <mutex>

namespace lumorra::platform::x11 {

namespace {

struct Entry {
    XTestInjectionRecord::Kind kind;
    unsigned detail;
    std::int64_t mark;
    double uptime;
    bool taken = false;
};

// Never freed: posters on other threads may still note while the process exits.
struct Record {
    std::mutex lock;
    std::deque<Entry> entries;

    // Stops at the first entry still young enough, which relies on uptimes being noted in rising
    // order. An entry noted at 5.0 survives a call at 6.0 and goes at 6.5.
    void dropOld(double now) {
        while (!entries.empty() && now - entries.front().uptime > XTestInjectionRecord::keepSeconds) entries.pop_front();
    }
};

Record& record() {
    static auto* instance = new Record;
    return *instance;
}

}  // namespace

void XTestInjectionRecord::note(Kind kind, unsigned detail, std::int64_t mark, double uptime) {
    Record& r = record();
    const std::scoped_lock hold(r.lock);
    r.dropOld(uptime);
    // Motion is stored under detail 0, the value both lookups also switch to.
    r.entries.push_back({kind, kind == Kind::motion ? 0u : detail, mark, uptime, false});
}

std::optional<std::int64_t> XTestInjectionRecord::take(Kind kind, unsigned detail, double uptime) {
    Record& r = record();
    const std::scoped_lock hold(r.lock);
    r.dropOld(uptime);
    if (kind == Kind::motion) detail = 0;
    for (Entry& entry : r.entries) {
        if (!entry.taken && entry.kind == kind && entry.detail == detail) {
            entry.taken = true;
            return entry.mark;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> XTestInjectionRecord::find(Kind kind, unsigned detail, double uptime) {
    Record& r = record();
    const std::scoped_lock hold(r.lock);
    r.dropOld(uptime);
    if (kind == Kind::motion) detail = 0;
    for (const Entry& entry : r.entries)
        if (entry.kind == kind && entry.detail == detail) return entry.mark;
    return std::nullopt;
}

}  // namespace lumorra::platform::x11
