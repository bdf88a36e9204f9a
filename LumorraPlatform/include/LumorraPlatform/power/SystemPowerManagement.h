#pragma once

#include "LumorraPlatform/power/PowerManagement.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace lumorra::platform {

// Linux: each inhibition is a logind inhibitor lock ("idle:sleep", mode "block") on the system bus,
// held as its file descriptor; one that keeps the display on also suspends the X screen saver while
// any such is held. User activity resets the X screen saver. The power source comes from the supplies
// under `powerSupplyRoot`: a "Mains" supply online gives true, supplies without one online false, no
// supply none. Without logind every inhibition is refused.
class SystemPowerManagement final : public PowerManagement {
public:
    explicit SystemPowerManagement(std::filesystem::path powerSupplyRoot = "/sys/class/power_supply");
    ~SystemPowerManagement() override;

    std::optional<std::uint32_t> inhibit(Inhibit what, const std::string& reason) override;
    void release(std::uint32_t id) override;
    void declareUserActivity() override;
    std::optional<bool> externalPowerConnected() override;

    // The answer for the supplies under `root`.
    static std::optional<bool> externalPowerFromSupplies(const std::filesystem::path& root);

private:
    struct Held {
        int fd = -1;
        bool display = false;
    };
    struct X;
    void suspendScreenSaver(bool suspend);

    const std::filesystem::path powerSupplyRoot_;
    std::mutex lock_;
    std::map<std::uint32_t, Held> held_;
    std::uint32_t nextID_ = 0;
    int displayHolds_ = 0;
    std::unique_ptr<X> x_;
};

}  // namespace lumorra::platform
