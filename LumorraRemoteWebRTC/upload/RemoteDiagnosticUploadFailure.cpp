/*
 * Turns an HTTP status and an optional Retry-After text into an error that carries the status and
 * a wait in seconds. The constructor hands the text to retryAfterSecondsOf, which tries a plain
 * number first and an HTTP date second, and turns a date into its distance from the caller's clock
 * reading. Text that is neither leaves the wait empty.
 */
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "LumorraCore/text/CLocaleNumber.h"
#include "LumorraCore/text/Utf8.h"

namespace lumorra::webrtc {

namespace {

constexpr std::size_t kMaximumDateCharacters = 128;
constexpr double kMinimumSeconds = 1;
constexpr double kMaximumSeconds = 3600;

// An HTTP date in the one form servers send; the zone named in the text governs, GMT otherwise.
// Strict, as the platform's date formatters are: the whole text must match the pattern.
std::optional<double> httpDateSeconds(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"EEE, dd MMM yyyy HH:mm:ss zzz"), icu::Locale("en_US_POSIX"),
                                 status);
    if (U_FAILURE(status)) return std::nullopt;
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT")));
    format.setLenient(false);
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition position(0);
    const UDate date = format.parse(unicode, position);
    // ICU marks a failed parse in the error index. The end index must also reach the end of the
    // text, so a date with anything after it is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return std::nullopt;
    return date / 1000.0;
}

std::optional<double> retryAfterSecondsOf(const std::string& text, core::WallPoint now) {
    std::optional<double> raw = core::cLocaleNumber(text);
    // The length limit applies to the date attempt alone; a number has already been tried at
    // whatever length.
    if (!raw && core::graphemeCount(text) <= kMaximumDateCharacters) {
        if (auto date = httpDateSeconds(text)) {
            const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
            raw = *date - nowSeconds;
        }
    }
    if (!raw || !std::isfinite(*raw)) return std::nullopt;
    // A date 90 seconds ahead gives 90, one already past gives a negative number and so 1, and one
    // two hours ahead gives 7200 and so 3600.
    return std::clamp(*raw, kMinimumSeconds, kMaximumSeconds);
}

}  // namespace

RemoteDiagnosticUploadFailure::RemoteDiagnosticUploadFailure(std::int64_t statusCode,
                                                             const std::optional<std::string>& retryAfter,
                                                             core::WallPoint now)
    : core::Error("RemoteDiagnosticUploadFailure", "HTTP status " + std::to_string(statusCode)),
      statusCode_(statusCode),
      retryAfterSeconds_(retryAfter ? retryAfterSecondsOf(*retryAfter, now) : std::nullopt) {}

}  // namespace lumorra::webrtc
