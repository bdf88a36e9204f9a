#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::testing {

// A /proc tree in a scratch folder for ProcProcessTable: "<root>/stat" with the boot time, and per
// process "stat", "comm", "cmdline", "environ" and the "exe" link, in the kernel's formats.
class FakeProcTree {
public:
    struct Process {
        std::int32_t pid = 0;
        std::int32_t parentPid = 1;
        std::int32_t processGroup = 0;  // 0: the pid
        std::int32_t session = 0;       // 0: the pid
        dev_t terminal = 0;             // 0: no controlling terminal
        std::int32_t foregroundGroup = -1;
        std::string comm = "sleep";
        std::optional<std::string> executable{};  // the "exe" link's target; none: no link
        std::vector<std::string> arguments{};
        std::vector<std::string> environment{};
        std::uint64_t startTicks = 0;
    };

    explicit FakeProcTree(std::filesystem::path root, std::int64_t bootTime = 1'700'000'000);

    const std::filesystem::path& root() const { return root_; }
    void add(const Process& process) const;
    // A raw file of a process, for the malformed cases.
    void write(std::int32_t pid, const std::string& name, const std::string& content) const;

    // The kernel's tty_nr form of a device number.
    static std::int32_t terminalNumber(dev_t device);

private:
    std::filesystem::path root_;
};

}  // namespace lumorra::testing
