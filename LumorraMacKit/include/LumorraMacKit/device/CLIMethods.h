#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <filesystem>
#include <string>

namespace lumorra::mackit {

// "cli.installShim": writes the `lumorra` terminal command through LumorraCLIShim and answers its
// decision ("write", "keep", "foreign" or "skip"). A file error is passed on for the server's code.
class CLIMethods {
public:
    // The user's home, MacAppExecutable::path() and the running program's bundle (its own folder
    // outside one); the shim is read and written on `blocking`.
    static NativeMethodTable live(core::asio::any_io_executor blocking);
    static NativeMethodTable handlers(std::filesystem::path home, std::string executable, std::string bundlePath,
                                      core::asio::any_io_executor blocking);
};

}  // namespace lumorra::mackit
