#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::network::testing {

// A plain client of a Unix socket for tests whose server runs on the test thread: every wait turns
// `pump` (which drives the server) until the answer is there, within a bound of real time.
class LocalSocketClient {
public:
    LocalSocketClient(const std::filesystem::path& path, std::function<void()> pump);
    ~LocalSocketClient();
    LocalSocketClient(const LocalSocketClient&) = delete;
    LocalSocketClient& operator=(const LocalSocketClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes);
    // Ends the sending side; the server may still answer.
    void finishSending();
    // The next line without its line feed; nullopt when the server closed first (or nothing came in time).
    std::optional<std::string> line();
    // True once the server has closed its side (every byte before is read and dropped).
    bool closedByServer();
    // Whatever arrived so far, without waiting.
    std::string pending();

private:
    bool readSome();

    int fd_ = -1;
    std::function<void()> pump_;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace lumorra::network::testing
