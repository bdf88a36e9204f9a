/*
 * Feeds the failure type one Retry-After value per table row, along with status 503 and the fixed
 * time kNow, and compares the delay it reports with the row's expected seconds.
 */
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumorra::webrtc {
namespace {

// Tue, 14 Nov 2023 22:13:20 GMT
const core::WallPoint kNow{std::chrono::seconds(1'700'000'000)};

struct RetryAfterCase {
    const char* name;
    // nullopt stands for a response without the header, which is a different row from an empty
    // one.
    std::optional<std::string> header;
    std::optional<double> seconds;
};

TEST(RemoteDiagnosticUploadFailure, ReadsRetryAfterAsSecondsOrAnHttpDate) {
    // 133 characters, longer than the 129-character text below that gives nullopt, so length alone
    // does not rule out a number.
    const std::string longNumber = std::string(130, '0') + "120";
    // Delays are held between 1 and 3600. EST is five hours behind GMT, so 17:13:50 EST is
    // 22:13:50 GMT, 30 s after kNow.
    const RetryAfterCase cases[] = {
        {"seconds", "120", 120},
        {"zero", "0", 1},
        {"negative", "-5", 1},
        {"above an hour", "7200", 3600},
        {"exponent", "1e2", 100},
        {"hexadecimal", "0x1p6", 64},
        {"fraction", "2.5", 2.5},
        {"leading space", " 120", std::nullopt},
        {"trailing space", "120 ", std::nullopt},
        {"infinity", "inf", std::nullopt},
        {"not a number", "nan", std::nullopt},
        {"empty", "", std::nullopt},
        {"long number", longNumber, 120},
        {"date 30 s ahead", "Tue, 14 Nov 2023 22:13:50 GMT", 30},
        {"date in another zone", "Tue, 14 Nov 2023 17:13:50 EST", 30},
        {"date an hour and more ahead", "Wed, 15 Nov 2023 22:13:20 GMT", 3600},
        {"past date", "Sun, 06 Nov 1994 08:49:37 GMT", 1},
        {"date of another form", "Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"date of the asctime form", "Sun Nov  6 08:49:37 1994", std::nullopt},
        {"date with more after it", "Tue, 14 Nov 2023 22:13:50 GMT x", std::nullopt},
        {"129 characters", std::string(129, 'x'), std::nullopt},
        {"no header", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const RemoteDiagnosticUploadFailure failure(503, c.header, kNow);
        EXPECT_EQ(failure.statusCode(), 503) << c.name;
        // Compares two optionals, so nullopt matches nullopt and not 0.
        EXPECT_EQ(failure.retryAfterSeconds(), c.seconds) << c.name;
    }
}

}  // namespace
}  // namespace lumorra::webrtc
