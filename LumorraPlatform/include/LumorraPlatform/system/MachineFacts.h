#pragma once

#include <optional>
#include <string>

namespace lumorra::platform {

// What the system says about this machine, for describing it to the account and to people.
class MachineFacts {
public:
    virtual ~MachineFacts() = default;

    // The hardware model identifier; none when it cannot be read.
    virtual std::optional<std::string> model() const = 0;
    // The host's name for people; none when the system has none.
    virtual std::optional<std::string> localizedHostName() const = 0;
    // The host name as the system reports it to a process (gethostname); none when it has none.
    virtual std::optional<std::string> hostName() const = 0;
    // The operating system's version text.
    virtual std::string systemVersion() const = 0;
};

}  // namespace lumorra::platform
