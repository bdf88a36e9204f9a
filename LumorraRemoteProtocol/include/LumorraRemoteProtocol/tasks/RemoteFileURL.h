#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// A local file or folder named by an absolute path, written as a "file://" URL.
struct RemoteFileURL {
    std::string path;  // absolute, "/"-separated

    // "file://" and the path with every byte outside the unreserved characters, "/" and
    // "!$&'()*+,;=:@" percent-encoded (upper-case hex).
    std::string absoluteString() const;
    // "file://" with an empty or "localhost" host and an absolute, well-escaped path without query or
    // fragment; nullopt for any other text.
    static std::optional<RemoteFileURL> fromAbsoluteString(std::string_view text);

    bool operator==(const RemoteFileURL&) const = default;
};

}  // namespace lumorra::protocol
