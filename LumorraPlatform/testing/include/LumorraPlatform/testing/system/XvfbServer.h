#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumorra::testing {

// A private X server for one test; `display` is empty when it did not start. Without "-noreset" the
// server resets when its last client leaves and refuses the next one meanwhile. A server that dies
// before naming its display is started again, a few times. Every wait on the server is bounded: one
// that does not start in time is killed, one that ignores SIGTERM gets SIGKILL.
class XvfbServer {
public:
    explicit XvfbServer(std::vector<std::string> extraArguments = {}, const std::string& screen = "64x64x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    std::string display;

private:
    // One server; false when another try would not help.
    bool start(const std::vector<std::string>& extraArguments, const std::string& screen);
    void stop();

    pid_t pid_ = -1;
};

}  // namespace lumorra::testing
