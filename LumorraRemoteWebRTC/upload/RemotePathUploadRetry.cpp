/*
 * Keeps a book of failed uploads by key and works out how long each must wait before its next try.
 * A failure is sorted by its dynamic type, then turned into a delay that is stored with the
 * attempt count and also returned. Some failures set pauseUntil as well, a single time held beside
 * the entries and not tied to one key.
 */
#include "LumorraRemoteWebRTC/upload/RemotePathUploadRetry.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"
#include "LumorraRemoteWebRTC/upload/RemotePathArtifactLocalFailure.h"

namespace lumorra::webrtc {

namespace {

constexpr double kDay = 86400;
constexpr double kFullBookPause = 300;
constexpr double kMinimumAuthorisationPause = 30;

// How a failure bears on the next try. The one place errors of the HTTP client, the decoders and the
// chunk files are told apart, for both halves of the uploader.
enum class FailureKind { status, decoding, invalidFile, other };

FailureKind kindOf(const std::exception& error) {
    if (dynamic_cast<const RemoteDiagnosticUploadFailure*>(&error)) return FailureKind::status;
    if (dynamic_cast<const core::JsonReadError*>(&error) || dynamic_cast<const core::StrictJsonError*>(&error))
        return FailureKind::decoding;
    if (dynamic_cast<const RemotePathArtifactLocalFailure*>(&error)) return FailureKind::invalidFile;
    return FailureKind::other;
}

bool isPermanentStatus(std::int64_t status) {
    switch (status) {
        case 400: case 404: case 409: case 410: case 413: case 422: return true;
        default: return false;
    }
}

// Doubles from 5 seconds up to a cap of 300: attempt 1 gives 5, attempt 6 gives 160, and attempt 7
// would give 320 but is held at 300. Attempts count from 1.
double backoff(std::int64_t attempt) {
    return std::min(5.0 * std::ldexp(1.0, static_cast<int>(attempt - 1)), 300.0);
}

}  // namespace

RemotePathUploadRetry::Outcome RemotePathUploadRetry::failed(const std::string& key, const std::exception& error,
                                                             double now) {
    const auto found = entries.find(key);
    const std::int64_t attempt = std::min((found == entries.end() ? 0 : found->second.attempt) + 1, kMaximumAttempt);
    const double wait = backoff(attempt);

    double delay = wait;
    switch (kindOf(error)) {
        case FailureKind::status: {
            // The static cast is valid because kindOf returns status only after a dynamic cast to
            // this type succeeded.
            const auto& failure = static_cast<const RemoteDiagnosticUploadFailure&>(error);
            if (isPermanentStatus(failure.statusCode())) {
                delay = kDay;
                break;
            }
            // A server's retry time can lengthen the backoff but not shorten it.
            delay = std::max(wait, failure.retryAfterSeconds().value_or(0));
            if (failure.statusCode() == 401 || failure.statusCode() == 403) {
                // A first 401 without a retry time delays its key by 5 seconds but sets the pause
                // to 30.
                pauseUntil = now + std::max(delay, kMinimumAuthorisationPause);
            } else if (failure.statusCode() == 429) {
                pauseUntil = now + delay;
            }
            break;
        }
        case FailureKind::decoding:
        case FailureKind::invalidFile: delay = kDay; break;
        case FailureKind::other: break;
    }

    // A full book takes no new key, so that key's next failure counts as attempt 1 again; keys
    // already present are still updated.
    if (!entries.empty() && found == entries.end() && entries.size() >= kCapacity) {
        pauseUntil = now + kFullBookPause;
    } else {
        entries[key] = Entry{.attempt = attempt, .next = now + delay};
    }
    return {.attempt = attempt, .delay = delay};
}

RemotePathUploadRetry::Outcome RemotePathUploadRetry::failed(const std::string& key, const std::exception_ptr& error,
                                                             double now) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return failed(key, e, now);
    } catch (...) {
    }
    // A null pointer or a thrown object not derived from std::exception ends here and gets the
    // plain backoff.
    return failed(key, std::runtime_error("unknown failure"), now);
}

void RemotePathUploadRetry::retain(const std::set<std::string>& keys) {
    // Dropping keys makes room in the book and resets their attempt counts; pauseUntil stays as it
    // is.
    std::erase_if(entries, [&keys](const auto& entry) { return !keys.contains(entry.first); });
}

}  // namespace lumorra::webrtc
