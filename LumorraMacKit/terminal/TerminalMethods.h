#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/desktop/SecurePasswordPrompt.h"
#include "LumorraRemoteMac/terminal/TerminalOSObservation.h"
#include "terminal/TerminalControllerConnection.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace lumorra::mackit {

// "terminal.host.osIdentity" and the "terminal.controller." methods: this computer as the controller
// of another computer's terminal host, one connection per transport id, with the host's frames and
// candidates sent back as events of the start request and the host's password challenge answered
// through a native prompt. The password goes straight from the prompt to the connection.
class TerminalMethods {
public:
    static constexpr std::size_t maxSessions = 128;
    static constexpr std::size_t maxTicketBytes = 4096;
    static constexpr std::size_t maxICEServers = 16;
    static constexpr std::size_t maxSDPBytes = 262144;
    static constexpr std::size_t maxCandidateBytes = 8192;
    static constexpr std::size_t maxFrameBase64 = 24000;

    struct Environment {
        TerminalControllerConnection::Factory makeConnection;
        // The console's owner and lock now.
        std::function<boost::asio::awaitable<host::TerminalOSObservation>()> observe;
        std::shared_ptr<platform::SecurePasswordPrompt> prompt;
        // Where the prompt's blocking run happens, off the main context.
        boost::asio::any_io_executor promptExecutor;
        // Overwrites password bytes; null: core::wipeSecret.
        std::function<void(std::span<std::uint8_t>)> wipe;
    };

    // The prompt's fixed texts.
    static platform::SecurePasswordPromptText promptText();

    // Real transports on the runtime's workers, the console read and the X prompt on its blocking pool.
    static NativeMethodTable handlers(core::Runtime& runtime);
    // Each table keeps its own connections and prompt slot; serve mode builds one.
    static NativeMethodTable handlers(Environment environment);
};

}  // namespace lumorra::mackit
