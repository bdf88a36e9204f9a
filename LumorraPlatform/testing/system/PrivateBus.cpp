/*
 * Runs a dbus-daemon for one test, with its socket in the given directory, and keeps the address
 * it prints. If the daemon cannot be executed or prints no line within ten seconds, address_ stays
 * as it was initialised.
 */
#include "LumorraPlatform/testing/system/PrivateBus.h"

#include "LumorraCore/testing/ChildProcess.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace lumorra::testing {

bool PrivateBus::available() { return ::access(kDaemon, X_OK) == 0; }

PrivateBus::PrivateBus(const std::filesystem::path& directory) {
    if (!available()) return;
    daemon_ = std::make_unique<ChildProcess>(
        kDaemon, std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                          "--address=unix:dir=" + directory.string()},
        ChildProcess::Options{.endsWithTest = true});
    if (auto line = daemon_->readLine(std::chrono::seconds(10))) address_ = *line;
}

PrivateBus::~PrivateBus() = default;

// Returns only after the daemon has ended; a second call does nothing.
void PrivateBus::stop() {
    if (!daemon_) return;
    ::kill(daemon_->pid(), SIGTERM);
    daemon_->wait();
    daemon_.reset();
}

}  // namespace lumorra::testing
