#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The process entry of LumorraNative: decides the mode once from the command line and runs it.
class LumorraNativeMain {
public:
    // `arguments` is the full list, the program path first. Serve mode never returns; the others
    // give the process's exit status.
    static int run(std::span<const std::string> arguments);

    // Writes "lumorra-native: unsupported <what>" to standard error; the status is 64.
    static int unsupported(std::string_view what);

    // The modes and what each does, one line each; `--help` writes it to standard output, an
    // unsupported command line to standard error after its refusal.
    static std::string_view usage();

    static constexpr int unsupportedStatus = 64;
};

}  // namespace lumorra::mackit
