#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
    // Room for the socket paths the browser makes below its TMPDIR (a socket path has at most 107 bytes):
    // Chromium's singleton socket is "/org.chromium.Chromium.XXXXXX/SingletonSocket", 46 bytes, and a few
    // to spare.
    static constexpr std::size_t kSocketRoomBytes = 50;

    // Where the browser's folders go.
    struct Folders {
        // The profile's parent.
        std::filesystem::path profile = std::filesystem::temp_directory_path();
        // The parent of a private folder that serves as the browser's TMPDIR when the profile's path leaves
        // too little room for the browser's sockets; it must be short.
        std::filesystem::path sockets = "/tmp";
    };

    // LUMORRA_CHROMIUM, else /usr/bin/chromium; nullopt when that is no executable.
    static std::optional<std::filesystem::path> executable();

    // Starts the browser with a profile folder of its own and opens the page; `message` runs on the
    // reader thread for every toHost call. `failure()` says what went wrong, if anything did.
    HeadlessChromium(const std::filesystem::path& executable, Message message);
    HeadlessChromium(const std::filesystem::path& executable, Message message, Folders folders);
    // Closes the browser (killing it when it does not go in time) and removes its folders.
    ~HeadlessChromium();

    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    const std::optional<std::string>& failure() const { return failure_; }
    const std::string& version() const { return version_; }
    const std::filesystem::path& profile() const { return profile_; }
    // The browser's TMPDIR: its profile, or a private folder of its own in `Folders::sockets`.
    const std::filesystem::path& temporary() const { return temporary_; }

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
    std::filesystem::path temporary_;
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
