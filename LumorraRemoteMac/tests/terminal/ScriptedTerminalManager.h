#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::testing {

// The terminal manager's end of its socket, driven by the test on the test thread: a listener at
// "<folder>/manager.sock" (socket 0600 in a fresh 0700 folder under /tmp), one accepted connection,
// frames sent and read without blocking. While the connection is full, sending runs `pump` (the
// test's contexts) so the client can read.
class ScriptedTerminalManager {
public:
    explicit ScriptedTerminalManager(std::function<void()> pump, std::string socketName = "manager.sock");
    ~ScriptedTerminalManager();
    ScriptedTerminalManager(const ScriptedTerminalManager&) = delete;
    ScriptedTerminalManager& operator=(const ScriptedTerminalManager&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& path() const { return path_; }

    // Takes the connection waiting on the listener; false when none waits.
    bool accept();
    bool connected() const { return connection_ >= 0; }

    // `json` behind its 4-byte big-endian length.
    void send(std::string_view json);
    void sendRaw(std::span<const std::uint8_t> bytes);
    // Every whole frame the client has written since the last call.
    std::vector<std::string> received();
    // Whether the client has ended the connection (reads what is left first).
    bool clientClosed();
    // Stops reading (the client's writes then fail) or ends the connection.
    void stopReading();
    void closeConnection();

private:
    void readAvailable();

    std::function<void()> pump_;
    std::filesystem::path folder_;
    std::string path_;
    int listener_ = -1;
    int connection_ = -1;
    std::vector<std::uint8_t> inbox_;
    bool endOfStream_ = false;
};

std::vector<std::uint8_t> framed(std::string_view json);

}  // namespace lumorra::testing
