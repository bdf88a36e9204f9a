#include "LumorraCore/files/TraceLine.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace lumorra::core {

std::string traceLine(WallPoint time, std::string_view message) {
    // floor, not a cast: a time just before a whole second belongs to that second, also before 1970.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::array<char, 32> stamp{};
    const int length = std::snprintf(stamp.data(), stamp.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string line;
    line.reserve(static_cast<std::size_t>(length) + 2 + message.size());
    line.append(stamp.data(), static_cast<std::size_t>(length));
    line.push_back(' ');
    line.append(message);
    line.push_back('\n');
    return line;
}

}  // namespace lumorra::core
