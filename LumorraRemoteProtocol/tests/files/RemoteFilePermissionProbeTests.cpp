#include "LumorraRemoteProtocol/files/RemoteFilePermissionProbe.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/files/PlatformFileError.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace probe = RemoteFilePermissionProbe;

// A clock that answers `start`, then `end`.
probe::Now scripted(double start, double end) {
    auto readings = std::make_shared<std::vector<double>>(std::vector<double>{end, start});
    return [readings] {
        EXPECT_FALSE(readings->empty()) << "read more than twice";
        if (readings->empty()) return 0.0;
        const double value = readings->back();
        readings->pop_back();
        return value;
    };
}

std::string failureAfter(double seconds, const std::function<void()>& operation, double start = 100.0) {
    try {
        probe::measure(probe::pendingThreshold, scripted(start, start + seconds), operation);
    } catch (const RemoteFileTransferFailureError& error) {
        return error.failure().rawValue;
    }
    return "(no failure)";
}

void refuse(RemoteFileTransferFailure failure) { throw RemoteFileTransferFailureError(std::move(failure)); }

TEST(RemoteFilePermissionProbeTest, ARefusalIsPendingOnlyWhenItTookLongerThanTheThreshold) {
    const auto denied = RemoteFileTransferFailure::permissionDenied();
    const platform::PlatformFileError noRead({platform::FileErrorDomain::cocoa, 257});
    const std::tuple<std::string, double, std::function<void()>, std::string> cases[] = {
        {"denied after 2.5 s", 2.5, [&] { refuse(denied); }, "permission_pending"},
        {"denied after exactly 2 s", 2.0, [&] { refuse(denied); }, "permission_denied"},
        {"denied after 0.1 s", 0.1, [&] { refuse(denied); }, "permission_denied"},
        {"not found after 10 s", 10.0, [] { refuse(RemoteFileTransferFailure::notFound()); }, "not_found"},
        {"disk full after 10 s", 10.0, [] { refuse(RemoteFileTransferFailure::diskFull()); }, "disk_full"},
        {"Cocoa 257 after 3 s", 3.0, [&] { throw noRead; }, "permission_pending"},
        {"Cocoa 257 at once", 0.0, [&] { throw noRead; }, "permission_denied"},
        {"POSIX EACCES after 3 s", 3.0, [] { throw std::system_error(EACCES, std::generic_category()); },
         "permission_pending"},
        {"unknown error after 3 s", 3.0, [] { throw std::runtime_error("boom"); }, "io_error"},
        {"clock stepped back", -3.0, [&] { refuse(denied); }, "permission_denied"},
    };
    for (const auto& [name, seconds, operation, expected] : cases) EXPECT_EQ(failureAfter(seconds, operation), expected) << name;
}

TEST(RemoteFilePermissionProbeTest, AnOperationErrorKeepsItsNamesInOrder) {
    const std::vector<std::string> names{"c.txt", "a.txt", "b.txt"};
    for (const auto& [seconds, expected] : {std::pair{3.0, "permission_pending"}, std::pair{1.0, "permission_denied"}}) {
        try {
            probe::measure(probe::pendingThreshold, scripted(7.0, 7.0 + seconds),
                           [&]() -> int { throw RemoteFileOperationError(RemoteFileTransferFailure::permissionDenied(), names); });
            ADD_FAILURE() << "no error";
        } catch (const RemoteFileOperationError& error) {
            EXPECT_EQ(error, RemoteFileOperationError(RemoteFileTransferFailure(expected), names));
            EXPECT_EQ(error.code(), expected);
        }
    }
}

TEST(RemoteFilePermissionProbeTest, AValueComesBackAndByDefaultTheClockIsTheUptime) {
    testing::ManualClock clock;
    core::Clock* previous = core::setDefaultClock(&clock);
    EXPECT_EQ(probe::measure(probe::pendingThreshold, [] { return std::string("listing"); }), "listing");
    try {
        probe::measure(probe::pendingThreshold, [&]() -> int {
            clock.advance(std::chrono::milliseconds(2'001));
            refuse(RemoteFileTransferFailure::permissionDenied());
            return 0;
        });
        ADD_FAILURE() << "no error";
    } catch (const RemoteFileTransferFailureError& error) {
        EXPECT_EQ(error.failure(), RemoteFileTransferFailure::permissionPending());
    }
    core::setDefaultClock(previous);
}

TEST(RemoteFilePermissionProbeTest, ClassifyTurnsOnlyASlowDenial) {
    using F = RemoteFileTransferFailure;
    EXPECT_EQ(probe::classify(F::permissionDenied(), 5.0, 4.0), F::permissionPending());
    EXPECT_EQ(probe::classify(F::permissionDenied(), 4.0, 4.0), F::permissionDenied());
    EXPECT_EQ(probe::classify(F::permissionPending(), 0.0, 4.0), F::permissionPending());
    EXPECT_EQ(probe::classify(F::ioError(), 100.0, 4.0), F::ioError());
}

}  // namespace
}  // namespace lumorra::protocol
