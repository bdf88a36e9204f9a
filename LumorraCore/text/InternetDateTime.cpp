/*
 * Converts between wall-clock points and Internet date-time text. Formatting writes UTC in whole
 * seconds. The two parsers share the reading of the first 19 characters and then differ in the
 * tail: one takes just "Z", the other a fraction and a zone. Both finish with the range check,
 * which has to come before the change to the clock's finer unit. Whatever does not fit the form
 * gives nullopt.
 */
#include "LumorraCore/text/InternetDateTime.h"

#include <chrono>
#include <cstdio>

namespace lumorra::core {

namespace {

using namespace std::chrono;

// Takes exactly `count` ASCII digits, with no sign or space, and checks the bounds itself.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SS", the first 19 characters of both forms.
std::optional<sys_seconds> dateAndTime(std::string_view text) {
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    // The null checks come first, since the comparisons dereference. Second 60 is refused:
    // sys_seconds has no place for leap seconds.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    // The digits alone would let month 13 or 30 February through.
    if (!date.ok()) return std::nullopt;
    return sys_days(date) + hours(*h) + minutes(*mi) + std::chrono::seconds(*s);
}

// The wall clock's range (nanoseconds in 64 bits) ends in 2262.
std::optional<WallPoint> withinWallRange(sys_seconds at, nanoseconds fraction) {
    // Compared in seconds, because converting a far-off year to nanoseconds first would overflow.
    // The day of margin at both ends leaves room for the fraction added afterwards.
    if (at < time_point_cast<std::chrono::seconds>(WallPoint::min()) + days(1) ||
        at > time_point_cast<std::chrono::seconds>(WallPoint::max()) - days(1)) {
        return std::nullopt;
    }
    return time_point_cast<WallPoint::duration>(at) + duration_cast<WallPoint::duration>(fraction);
}

}  // namespace

std::string formatInternetDateTime(WallPoint time) {
    // Rounds down also before 1970: half a second before the epoch becomes 23:59:59 of the day
    // before, where a cast would give 00:00:00. It also keeps the time of day below from being
    // negative.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<WallPoint> parseInternetDateTime(std::string_view text) {
    if (text.size() != 20 || text[19] != 'Z') return std::nullopt;
    const auto at = dateAndTime(text);
    if (!at) return std::nullopt;
    return withinWallRange(*at, {});
}

std::optional<WallPoint> parseFractionalInternetDateTime(std::string_view text) {
    auto at = dateAndTime(text);
    if (!at || text.size() < 21 || text[19] != '.') return std::nullopt;

    std::size_t position = 20;
    std::int64_t nanos = 0;
    // The worth of the next digit in nanoseconds. For ".25" that is 2 * 100,000,000 + 5 *
    // 10,000,000 = 250,000,000.
    std::int64_t scale = 100'000'000;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        nanos += (text[position] - '0') * scale;
        // Reaches 0 after nine digits, so further ones are accepted but cut off, not rounded.
        scale /= 10;
    }
    // A point needs at least one digit after it.
    if (position == 20) return std::nullopt;

    const std::string_view zone = text.substr(position);
    if (zone != "Z") {
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
        const auto h = digits(zone, 1, 2), m = digits(zone, 4, 2);
        if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
        // 12:00 at +02:00 becomes 10:00 UTC. The shift comes before the range check, so the limits
        // apply to the UTC time.
        const auto offset = hours(*h) + minutes(*m);
        // Local time minus its offset east of UTC is UTC.
        *at = zone[0] == '+' ? *at - offset : *at + offset;
    }
    return withinWallRange(*at, nanoseconds(nanos));
}

}  // namespace lumorra::core
