/*
 * Checks that traceLine writes a UTC timestamp in whole seconds, a space, the message unchanged
 * and a newline, whatever local time zone is set.
 */
#include "LumorraCore/files/TraceLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using lumorra::core::traceLine;
using lumorra::core::WallPoint;
using namespace std::chrono;

namespace {

// 2026-03-01T09:15:27Z
constexpr WallPoint kMoment{seconds{1'772'356'527}};

// Sets TZ for one test and puts the previous value back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* current = std::getenv("TZ")) previous_ = current;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Stays empty if TZ was unset, so that the destructor removes the variable again and does not
    // leave it set to an empty text.
    std::optional<std::string> previous_;
};

}  // namespace

TEST(TraceLine, StampsUtcWholeSecondsAndKeepsTheMessage) {
    // Nine hours ahead of UTC: a stamp in local time would read 18:15:27.
    const TimeZone tokyo("JST-9");  // POSIX form: needs no zone database
    // Fractions round down, not toward zero: 500 ms before the epoch falls in second -1, hence
    // 23:59:59 of the day before.
    const struct {
        WallPoint time;
        std::string message;
        std::string line;
    } rows[] = {
        {kMoment, "capture warmed before ice", "2026-03-01T09:15:27Z capture warmed before ice\n"},
        {kMoment + milliseconds{999}, "", "2026-03-01T09:15:27Z \n"},
        {kMoment - milliseconds{1}, "a\nb", "2026-03-01T09:15:26Z a\nb\n"},
        {WallPoint{} - milliseconds{500}, "x", "1969-12-31T23:59:59Z x\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(traceLine(row.time, row.message), row.line);
}
