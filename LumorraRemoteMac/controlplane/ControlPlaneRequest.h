#pragma once

#include "LumorraCore/net/HttpClient.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <cstddef>
#include <optional>
#include <string>

namespace lumorra::host::detail {

// The first URL a client would send credentials to that is neither "https" nor plain "http" to a
// loopback host: `baseURL` when given, else every URL of `endpoints`. None when all pass.
std::optional<std::string> firstInsecureURL(const std::optional<std::string>& baseURL,
                                            const protocol::RemoteControlPlaneEndpoints* endpoints);

// A JSON POST whose answer is read to at most `maxResponseBytes`, so a hostile service cannot make the host
// buffer without bound.
core::HttpRequest cappedJsonPost(std::string url, core::Duration timeout, std::size_t maxResponseBytes,
                                 const std::string& body);

// Sends through the endpoints holder. None when the answer ran over the request's cap: the cap comes before the
// status, whatever the service answered. Every other transport error passes on.
core::asio::awaitable<std::optional<core::HttpResponse>> sendWithinCap(protocol::RemoteControlPlaneEndpoints& endpoints,
                                                                       core::HttpClient& session,
                                                                       core::HttpRequest request);

}  // namespace lumorra::host::detail
