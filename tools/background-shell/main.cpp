// Runs an empty agent mode in the headless shell. Prints "started" once the mode's work begins;
// `--prepare-ms N` gives it a prepare-for-exit step of N ms, otherwise it has none.
#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/agents/MacBackgroundApplication.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

using lumorra::mackit::MacBackgroundApplication;

lumorra::core::asio::awaitable<void> pause(lumorra::core::Duration duration) {
    co_await lumorra::core::sleep(lumorra::core::systemClock(), duration, lumorra::core::TimeBase::uptime);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<MacBackgroundApplication::PrepareForExit> prepare;
    if (argc == 3 && std::string(argv[1]) == "--prepare-ms") {
        const lumorra::core::Duration step = std::chrono::milliseconds(std::stoll(argv[2]));
        prepare = [step] { return pause(step); };
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: lumorra-background-shell [--prepare-ms N]\n");
        return 64;
    }
    lumorra::core::Runtime runtime(1, 1);
    MacBackgroundApplication::run(
        runtime, [](std::int64_t) { return false; },
        [] {
            std::puts("started");
            std::fflush(stdout);
        },
        prepare, [](std::string_view code) { std::fprintf(stderr, "%.*s\n", static_cast<int>(code.size()), code.data()); });
}
