#pragma once

#include "LumorraPlatform/system/MachineFacts.h"

#include <filesystem>

namespace lumorra::platform {

// The Linux answers, read anew on every call:
// - model: /sys/class/dmi/id/product_name with white space trimmed; none when unreadable or empty;
// - host name: PRETTY_HOSTNAME of /etc/machine-info, else the kernel's host name; none when empty;
// - the process's host name: gethostname, not moved by `root`; none when empty;
// - version: PRETTY_NAME of /etc/os-release ("Linux" without one), then ", kernel " and the kernel
//   release, for instance "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
// The files are read under `root`, which tests move.
class SystemMachineFacts final : public MachineFacts {
public:
    explicit SystemMachineFacts(std::filesystem::path root = "/") : root_(std::move(root)) {}

    std::optional<std::string> model() const override;
    std::optional<std::string> localizedHostName() const override;
    std::optional<std::string> hostName() const override;
    std::string systemVersion() const override;

private:
    std::filesystem::path root_;
};

}  // namespace lumorra::platform
