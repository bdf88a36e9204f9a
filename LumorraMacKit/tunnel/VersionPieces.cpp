/*
 * Extracts the numeric parts of a version text in order, passing over pieces that are not whole
 * integers.
 */
#include "tunnel/VersionPieces.h"

#include <charconv>

namespace lumorra::mackit {
namespace {

bool integer(std::string_view piece, std::int64_t& value) {
    // from_chars does not accept a plus sign, so it is removed by hand; "+-5" is then refused
    // instead of reading as -5.
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
        if (piece.starts_with('-')) return false;
    }
    if (piece.empty()) return false;
    const char* end = piece.data() + piece.size();
    const auto [stop, error] = std::from_chars(piece.data(), end, value);
    return error == std::errc() && stop == end;
}

}  // namespace

std::vector<std::int64_t> versionNumbers(std::string_view text) {
    // Leading dashes are skipped before the cut, so "--1.2-3" becomes "1.2".
    const std::size_t start = text.find_first_not_of('-');
    if (start != std::string_view::npos) {
        const std::string_view rest = text.substr(start);
        text = rest.substr(0, rest.find('-'));
    }
    std::vector<std::int64_t> numbers;
    while (!text.empty()) {
        const std::size_t dot = text.find('.');
        std::int64_t value = 0;
        // Skipped pieces leave no gap: "v1.4.2" gives 4 and 2. A number too large for 64 bits is
        // skipped as well.
        if (integer(text.substr(0, dot), value)) numbers.push_back(value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return numbers;
}

}  // namespace lumorra::mackit
