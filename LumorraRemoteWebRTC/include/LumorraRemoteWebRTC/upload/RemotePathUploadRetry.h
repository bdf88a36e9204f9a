#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>

namespace lumorra::webrtc {

// A retry book of uploads: exponential back-off per key, a day's rest for failures that cannot get
// better, and a pause of the whole book on authorisation and rate-limit answers. Times are seconds on
// the uploader's clock (uptime). In memory only: a restart forgets all back-off.
struct RemotePathUploadRetry {
    struct Entry {
        std::int64_t attempt = 0;  // failures so far, 1 to 16
        double next = 0;           // earliest time of the following try
        bool operator==(const Entry&) const = default;
    };
    struct Outcome {
        std::int64_t attempt = 0;
        double delay = 0;  // seconds
        bool operator==(const Outcome&) const = default;
    };

    static constexpr std::int64_t kMaximumAttempt = 16;
    static constexpr std::size_t kCapacity = 512;

    std::map<std::string, Entry> entries;
    double pauseUntil = 0;  // no upload of this book starts before this time

    // Records a failure of `key` at `now` and gives its attempt and the delay before the next try.
    // The delay depends on the kind of error: a RemoteDiagnosticUploadFailure (by status), a JSON
    // decoding error (JsonReadError, StrictJsonError) or a RemotePathArtifactLocalFailure, or any other.
    // A new key finds no room in a full book: nothing is stored and the book pauses for 300 s.
    Outcome failed(const std::string& key, const std::exception& error, double now);
    Outcome failed(const std::string& key, const std::exception_ptr& error, double now);

    // Drops every entry whose key is not in `keys`.
    void retain(const std::set<std::string>& keys);

    bool operator==(const RemotePathUploadRetry&) const = default;
};

}  // namespace lumorra::webrtc
