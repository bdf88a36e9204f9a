#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "LumorraCore/errors/Error.h"

namespace lumorra::core {

// The URL-loading error cases the HTTP and WebSocket clients report, each with the numeric code the
// platform's URL-loading domain gives it.
enum class URLErrorCode {
    cancelled,
    badURL,
    timedOut,
    unsupportedURL,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    dnsLookupFailed,
    notConnectedToInternet,
    badServerResponse,
    userAuthenticationRequired,
    cannotParseResponse,
    appTransportSecurityRequiresSecureConnection,
    dataLengthExceedsMaximum,
    secureConnectionFailed,
    serverCertificateHasBadDate,
    serverCertificateUntrusted,
    serverCertificateHasUnknownRoot,
    serverCertificateNotYetValid,
    clientCertificateRejected,
    clientCertificateRequired,
};

std::string_view urlErrorName(URLErrorCode code);
int urlErrorNumber(URLErrorCode code);
std::optional<URLErrorCode> urlErrorCodeFromName(std::string_view name);
std::optional<URLErrorCode> urlErrorCodeFromNumber(int number);

// `code()` is the case name ("timedOut"), `number()` its numeric code (-1001).
// `neverSent()` is true when the failure came before any byte of the request was written (host
// not found, connection refused, TLS refused), so repeating the request elsewhere is safe.
// `httpStatus()` carries the status of a refused WebSocket opening handshake.
class URLError : public Error {
public:
    explicit URLError(URLErrorCode code, const std::string& detail = {}, bool neverSent = false,
                      std::optional<int> httpStatus = std::nullopt);

    URLErrorCode urlCode() const noexcept { return urlCode_; }
    int number() const noexcept { return urlErrorNumber(urlCode_); }
    bool neverSent() const noexcept { return neverSent_; }
    std::optional<int> httpStatus() const noexcept { return httpStatus_; }

    std::string typeName() const override { return "URLError"; }

private:
    URLErrorCode urlCode_;
    bool neverSent_;
    std::optional<int> httpStatus_;
};

}  // namespace lumorra::core
