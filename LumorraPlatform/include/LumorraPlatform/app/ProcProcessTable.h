#pragma once

#include "LumorraPlatform/app/ProcessTable.h"

#include <filesystem>

namespace lumorra::platform {

// The process table of /proc. The name is the last component of the executable link, else "comm"
// (which Linux cuts at 15 bytes); the argument area joins the executable link, "cmdline" and "environ"
// (the argument count is the number of "cmdline" pieces); the record comes from "stat" and the boot
// time of <proc>/stat; the executable path is the "exe" link and the user the owner of the process's
// folder (its effective user, or root for a process that is not dumpable), the working directory the
// "cwd" link; a device name is the entry of <dev>/pts or a "tty" entry of <dev> with that
// device number. Both roots can be moved for tests.
class ProcProcessTable final : public ProcessTable {
public:
    explicit ProcProcessTable(std::filesystem::path procRoot = "/proc", std::filesystem::path deviceRoot = "/dev");

    std::vector<std::int32_t> processIDs(std::optional<dev_t> terminal, std::size_t maximum) const override;
    std::optional<std::string> name(std::int32_t pid) const override;
    std::optional<std::vector<std::uint8_t>> argumentArea(std::int32_t pid, std::size_t maximum) const override;
    std::optional<ProcessRecord> record(std::int32_t pid) const override;
    std::optional<std::string> executablePath(std::int32_t pid) const override;
    std::optional<uid_t> user(std::int32_t pid) const override;
    std::optional<std::string> deviceName(dev_t device) const override;
    std::optional<std::string> workingDirectory(std::int32_t pid) const override;

private:
    std::filesystem::path procRoot_;
    std::filesystem::path deviceRoot_;
};

}  // namespace lumorra::platform
