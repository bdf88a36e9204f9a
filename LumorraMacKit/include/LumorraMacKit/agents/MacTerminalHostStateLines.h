#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

class NativeStdout;

// The terminal host's "terminal.host.state" lines. A state told while the host's start runs waits for
// the start's outcome: the host tells "ready" before its start has returned, and the shell may ask it
// at once, so the held states go out, in the order told, once the started host is in its slot; a start
// that fails (whose host the coordinator closes first) ends with "failed" alone. Any thread.
class MacTerminalHostStateLines {
public:
    explicit MacTerminalHostStateLines(std::shared_ptr<NativeStdout> out);

    // Written at once, or held while the start runs; nothing after "failed".
    void report(std::string_view state);
    // The started host is in its slot, or the input ended and the host is closed: the held states go out
    // and later ones at once.
    void release();
    // The start failed: the held states are dropped and "failed" is the last line.
    void fail();

private:
    const std::shared_ptr<NativeStdout> out_;
    std::mutex mutex_;
    bool starting_ = true;
    bool silenced_ = false;
    std::vector<std::string> held_;
};

}  // namespace lumorra::mackit
