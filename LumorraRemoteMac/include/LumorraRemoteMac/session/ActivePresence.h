#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

namespace lumorra::host {

// Keeps a small file present while this process holds at least one open session:
// {"updatedAt":<unix seconds>,"sessions":<n>}, written at once when the set of sessions changes and every
// 10 s while it is not empty, and deleted when it empties. File failures are ignored; the set and the
// refresh go on. All file work runs on one strand of the given (blocking) executor; the refresh waits on
// `clock` and holds the presence weakly. Safe to call from any thread.
class ActivePresence : public std::enable_shared_from_this<ActivePresence> {
    struct Key {};

public:
    static constexpr std::chrono::seconds refreshInterval{10};

    static std::shared_ptr<ActivePresence> create(std::filesystem::path url, core::asio::any_io_executor blocking,
                                                  core::Clock& clock = core::defaultClock());
    ActivePresence(Key, std::filesystem::path url, core::asio::any_io_executor blocking, core::Clock& clock);
    ~ActivePresence();

    void set(const std::string& id, bool active);

private:
    struct Refresh;
    void write();
    void startRefresh();
    void stopRefresh();

    const std::filesystem::path url_;
    core::Clock& clock_;
    core::asio::strand<core::asio::any_io_executor> strand_;
    std::mutex mutex_;  // guards ids_ and refresh_
    std::set<std::string> ids_;
    std::shared_ptr<Refresh> refresh_;
};

}  // namespace lumorra::host
