#pragma once

#include "LumorraCore/net/HttpClient.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::testing {

// A computer runtime stand-in on a Unix socket: each connection's request is recorded and answered
// with scripted bytes, whole or in pieces, on the test's own context.
class ScriptedRuntimeSocket {
public:
    struct Reply {
        std::string bytes;
        std::size_t pieceSize = 0;  // 0: in one write
        bool silent = false;        // keep the connection open and never answer
    };
    using Script = std::function<Reply(const std::string& request)>;

    ScriptedRuntimeSocket(boost::asio::io_context& io, std::filesystem::path socketPath, Script script);
    ~ScriptedRuntimeSocket();

    // Closes the listener and removes the socket file.
    void stop();
    // Every request received so far (head and body), in arrival order.
    std::vector<std::string> requests() const;
    std::size_t connections() const;
    const std::filesystem::path& path() const;

    // A whole answer with a Content-Length.
    static std::string answer(int status, const std::string& body, const core::HttpHeaders& headers = {});
    // The target of a recorded request ("/health").
    static std::string target(const std::string& request);
    // The first value of a recorded request's header, compared without regard to case.
    static std::optional<std::string> header(const std::string& request, std::string_view name);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::testing
