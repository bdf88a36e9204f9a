#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

namespace lumorra::mackit {

// The app-control socket of the method server, as the harness methods open and close it.
class NativeAppControlHosting {
public:
    virtual ~NativeAppControlHosting() = default;

    // Serves app control for `account` (switching from another account first); true when the socket
    // then serves exactly that account.
    virtual boost::asio::awaitable<bool> activate(std::string account) = 0;
    virtual boost::asio::awaitable<void> deactivate() = 0;
};

}  // namespace lumorra::mackit
