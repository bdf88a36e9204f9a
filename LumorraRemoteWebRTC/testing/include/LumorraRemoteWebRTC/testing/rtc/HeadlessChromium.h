#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumorra::webrtc::testing {

// A headless Chromium with one blank page, driven over the DevTools protocol on the pipe the browser
// offers (descriptors 3 and 4, one JSON value per NUL-terminated message), so that nothing but the
// browser itself is needed. The page reaches the test through `toHost(text)`, whose text must be JSON.
class HeadlessChromium {
public:
    using Message = std::function<void(const nlohmann::json&)>;
    static constexpr std::chrono::seconds kReplyLimit{30};

    // LUMORRA_CHROMIUM, else /usr/bin/chromium; nullopt when that is no executable.
    static std::optional<std::filesystem::path> executable();

    // Starts the browser with a profile folder of its own and opens the page; `message` runs on the
    // reader thread for every toHost call. `failure()` says what went wrong, if anything did.
    HeadlessChromium(const std::filesystem::path& executable, Message message);
    // Closes the browser (killing it when it does not go in time) and removes its profile.
    ~HeadlessChromium();

    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    const std::optional<std::string>& failure() const { return failure_; }
    const std::string& version() const { return version_; }

    // Evaluates `expression` in the page, waiting for a promise it gives; the value as JSON, or nullopt
    // with the reason in `error`.
    std::optional<nlohmann::json> evaluate(const std::string& expression, std::string* error = nullptr);
    // Evaluates without waiting for the outcome (for calls made on threads that must not block).
    void post(const std::string& expression);

private:
    int send(const std::string& method, nlohmann::json params, bool inPage, bool dropReply = false);
    std::optional<nlohmann::json> reply(int id, std::string* error);
    std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params, bool inPage,
                                       std::string* error = nullptr);
    void read();

    Message message_;
    std::filesystem::path profile_;
    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable replied_;
    std::map<int, nlohmann::json> replies_;
    int nextId_ = 1;
    bool ended_ = false;
    std::string session_;
    std::string version_;
    std::optional<std::string> failure_;
};

}  // namespace lumorra::webrtc::testing
