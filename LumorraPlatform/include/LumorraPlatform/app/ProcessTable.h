#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// The kernel's short record of one process.
struct ProcessRecord {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    std::int32_t processGroup = 0;
    // The controlling terminal's device number; none when the process has no controlling terminal.
    std::optional<dev_t> terminal{};
    // The foreground process group of that terminal; 0 when there is none.
    std::int32_t terminalForegroundGroup = 0;
    // The start time: seconds since 1970 and the microseconds past them.
    std::int64_t startSeconds = 0;
    std::int32_t startMicroseconds = 0;

    bool operator==(const ProcessRecord&) const = default;
};

// The kernel's process table, read afresh by every call. Every call answers what it can read and
// nothing (an empty list, none) for what it cannot: no such process, another user's, a race with its exit.
class ProcessTable {
public:
    static constexpr std::size_t maximumNameBytes = 255;

    virtual ~ProcessTable() = default;

    // At most `maximum` process ids: those whose controlling terminal is `terminal`, or every process
    // when it is none.
    virtual std::vector<std::int32_t> processIDs(std::optional<dev_t> terminal, std::size_t maximum) const = 0;
    // The process's short name, 1 to 255 bytes.
    virtual std::optional<std::string> name(std::int32_t pid) const = 0;
    // The process's argument area of at most `maximum` bytes: the argument count as a native 32-bit
    // integer, then the executable path, each argument and each environment entry, all ended by NUL.
    virtual std::optional<std::vector<std::uint8_t>> argumentArea(std::int32_t pid, std::size_t maximum) const = 0;
    virtual std::optional<ProcessRecord> record(std::int32_t pid) const = 0;
    // The path of the process's executable, as the kernel names it.
    virtual std::optional<std::string> executablePath(std::int32_t pid) const = 0;
    // The process's effective user.
    virtual std::optional<uid_t> user(std::int32_t pid) const = 0;
    // The name below /dev of the character device `device` ("pts/3", "tty1").
    virtual std::optional<std::string> deviceName(dev_t device) const = 0;
    // The process's current working directory, as the kernel names it.
    virtual std::optional<std::string> workingDirectory(std::int32_t pid) const = 0;
};

}  // namespace lumorra::platform
