/*
 * Gives network error codes their names and numbers and builds the URLError exception from them.
 * One constexpr table serves the lookups in both directions, from a code to its name or number and
 * back, so the two cannot drift apart. Lookups scan the table from the top and the first match
 * wins, so names and numbers have to stay unique.
 */
#include "LumorraCore/net/URLError.h"

#include <array>
#include <utility>

namespace lumorra::core {
namespace {

struct Entry {
    URLErrorCode code;
    // Views a string literal, so a name handed out by urlErrorName stays valid for the whole run.
    std::string_view name;
    int number;
};

// The one table of names and numbers.
constexpr std::array kTable{
    Entry{URLErrorCode::cancelled, "cancelled", -999},
    Entry{URLErrorCode::badURL, "badURL", -1000},
    Entry{URLErrorCode::timedOut, "timedOut", -1001},
    Entry{URLErrorCode::unsupportedURL, "unsupportedURL", -1002},
    Entry{URLErrorCode::cannotFindHost, "cannotFindHost", -1003},
    Entry{URLErrorCode::cannotConnectToHost, "cannotConnectToHost", -1004},
    Entry{URLErrorCode::networkConnectionLost, "networkConnectionLost", -1005},
    Entry{URLErrorCode::dnsLookupFailed, "dnsLookupFailed", -1006},
    Entry{URLErrorCode::notConnectedToInternet, "notConnectedToInternet", -1009},
    Entry{URLErrorCode::badServerResponse, "badServerResponse", -1011},
    Entry{URLErrorCode::userAuthenticationRequired, "userAuthenticationRequired", -1013},
    Entry{URLErrorCode::cannotParseResponse, "cannotParseResponse", -1017},
    Entry{URLErrorCode::appTransportSecurityRequiresSecureConnection,
          "appTransportSecurityRequiresSecureConnection", -1022},
    Entry{URLErrorCode::dataLengthExceedsMaximum, "dataLengthExceedsMaximum", -1103},
    Entry{URLErrorCode::secureConnectionFailed, "secureConnectionFailed", -1200},
    Entry{URLErrorCode::serverCertificateHasBadDate, "serverCertificateHasBadDate", -1201},
    Entry{URLErrorCode::serverCertificateUntrusted, "serverCertificateUntrusted", -1202},
    Entry{URLErrorCode::serverCertificateHasUnknownRoot, "serverCertificateHasUnknownRoot", -1203},
    Entry{URLErrorCode::serverCertificateNotYetValid, "serverCertificateNotYetValid", -1204},
    Entry{URLErrorCode::clientCertificateRejected, "clientCertificateRejected", -1205},
    Entry{URLErrorCode::clientCertificateRequired, "clientCertificateRequired", -1206},
};

// A code added without a row would come out as the first entry, cancelled with -999.
const Entry& entry(URLErrorCode code) {
    for (const auto& e : kTable) {
        if (e.code == code) return e;
    }
    return kTable[0];  // unreachable: every enumerator has a row
}

}  // namespace

std::string_view urlErrorName(URLErrorCode code) { return entry(code).name; }
int urlErrorNumber(URLErrorCode code) { return entry(code).number; }

// The match is exact, including case: "timedOut" finds its code, "TimedOut" gives nullopt.
std::optional<URLErrorCode> urlErrorCodeFromName(std::string_view name) {
    for (const auto& e : kTable) {
        if (e.name == name) return e.code;
    }
    return std::nullopt;
}

// The numbers have gaps: -1001 gives timedOut, while -1007 has no row and gives nullopt.
std::optional<URLErrorCode> urlErrorCodeFromNumber(int number) {
    for (const auto& e : kTable) {
        if (e.number == number) return e.code;
    }
    return std::nullopt;
}

// The table name is the first text of the base Error. An empty detail picks the one-argument form,
// so the base never receives an empty second text.
URLError::URLError(URLErrorCode code, const std::string& detail, bool neverSent, std::optional<int> httpStatus)
    : Error(detail.empty() ? Error(std::string(urlErrorName(code)))
                           : Error(std::string(urlErrorName(code)), detail)),
      urlCode_(code),
      neverSent_(neverSent),
      httpStatus_(httpStatus) {}

}  // namespace lumorra::core
