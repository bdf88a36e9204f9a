#pragma once

namespace lumorra::platform {

// The allocator's hold on memory the process has freed. A host session's media threads come and go with
// it; the C library gives threads arenas of their own and keeps what was freed in them, so a host that
// runs session after session would grow with each one although nothing leaks.
struct ProcessMemory {
    // Caps the allocator's arenas. Called once, first thing, by a process that runs many sessions.
    static void limitArenas();
    // Hands the freed memory of every arena back to the system; for after a session has gone. May take
    // a few milliseconds.
    static void returnFreed();

    static constexpr int maximumArenas = 4;
};

}  // namespace lumorra::platform
