#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"

#include <filesystem>

namespace lumorra::mackit {

// The Cursor agent program installer.
class CursorAgentCLIInstalling {
public:
    virtual ~CursorAgentCLIInstalling();

    // A runnable Cursor agent program: the user's chosen one, else one already in the installer's
    // private home, else one installed there now. Fails with CursorAgentCLIInstallError, a URL-loading
    // error or a cancellation.
    virtual core::asio::awaitable<std::filesystem::path> ensureInstalled() = 0;
};

}  // namespace lumorra::mackit
