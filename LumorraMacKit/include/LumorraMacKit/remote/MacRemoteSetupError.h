#pragma once

#include <exception>
#include <string>

namespace lumorra::mackit {

// The wire code of a failure while setting up the remote host.
struct MacRemoteSetupError {
    MacRemoteSetupError() = delete;

    // The code of an enrolment, identity or control-plane error unchanged; "smappservice_<number>" for a
    // platform error of the service manager's domain; "remote_host_setup_failed" for anything else.
    static std::string code(const std::exception_ptr& error);
    static std::string code(const std::exception& error);
};

}  // namespace lumorra::mackit
