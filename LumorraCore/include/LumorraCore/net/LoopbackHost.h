#pragma once

#include <string_view>

namespace lumorra::core {

// True for "127.0.0.1", "::1" (with or without brackets) and "localhost", compared without case: the
// only hosts that plain HTTP may reach where TLS is required otherwise.
bool isLoopbackHost(std::string_view host);

// True for an absolute "https" URL with a host, and for an "http" URL whose host is a loopback host.
bool isSecureOrLoopbackURL(std::string_view url);

}  // namespace lumorra::core
