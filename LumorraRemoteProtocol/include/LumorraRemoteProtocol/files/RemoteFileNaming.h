#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::core {
class Random;
}

// The rules for single file names and lists of path components on the file channel. Lengths are UTF-8
// bytes; a name is shortened only between user-perceived characters and keeps its extension. None of
// these throws.
namespace lumorra::protocol::RemoteFileNaming {

// A name and its extension (without the dot; empty when there is none).
struct Split {
    std::string stem;
    std::string ext;

    bool operator==(const Split&) const = default;
};

// Says whether a candidate name is already taken. Called once per candidate, in order, on the
// caller's thread; the search stops at the first free one.
using ExistsPredicate = std::function<bool(const std::string&)>;

// Not empty, well-formed UTF-8, at most 255 bytes, neither "." nor "..", no "/" and no NUL.
bool isValidWireName(std::string_view name) noexcept;
// At most 32 components, each a valid wire name; the empty list (the root) is valid.
bool isValidPath(std::span<const std::string> path) noexcept;

// An extension is the text after the last dot when that dot is not the first character and 1 to 16
// bytes follow it.
Split split(std::string_view name);

// The name itself when it fits in `maxBytes`; otherwise the longest run of whole characters from the
// start of the stem that fits beside the suffix (stopping at the first that does not), or "file" when
// none does, followed by the suffix.
std::string truncated(std::string_view name, std::int64_t maxBytes);

// "report.pdf", 2 -> "report (2).pdf", within 255 bytes; an index below 2 gives the name itself.
std::string indexedName(std::string_view name, std::int64_t index);

// A name from the peer made safe for the local disk: ill-formed bytes become U+FFFD; "/", ":", "\" and
// control and format characters become "_"; surrounding white space (Unicode's included) and leading dots
// go, in turns until the name starts with neither; an empty result is `fallback` (taken as it is); then cut
// to 255 bytes. With a valid fallback the result is a valid wire name.
std::string sanitized(std::string_view name, std::string_view fallback);

// The sanitised name, else its numbered forms 2 to 999, the first that `exists` reports free; when all
// are taken, the stem followed by a space and 8 hexadecimal digits of a random UUID from `random`, without
// asking `exists`.
std::string collisionFreeName(std::string_view name, const ExistsPredicate& exists, core::Random& random);

// The name as given (not sanitised), else its numbered forms 2 to 9,999, the first that `exists` reports
// free; when all are taken, the numbered form with an index drawn uniformly from 10,000 to 999,999,
// without asking `exists`.
std::string keepBothName(std::string_view name, const ExistsPredicate& exists, core::Random& random);

}  // namespace lumorra::protocol::RemoteFileNaming
