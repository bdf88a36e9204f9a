#include "LumorraRemoteProtocol/quality/RemoteAdaptiveQualityPolicy.h"

#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;
using Profile = RemoteQualityProfile;
using Reason = RemoteQualityReason;

TEST(RemoteAdaptiveQualityPolicy, StepsByPressureAndHeadroom) {
    const struct {
        const char* name;
        Profile current;
        RemoteNetworkSnapshot snapshot;
        std::int64_t healthy;
        RemoteQualityRecommendation result;
    } cases[] = {
        {"just below every pressure bound", Profile::balanced, {119.9, 0.029, 8'000'000, 2}, 9, {Profile::balanced, Reason::stable}},
        {"bitrate below half", Profile::balanced, {119.9, 0.029, 7'999'999, 2}, 9, {Profile::responsive, Reason::networkPressure}},
        {"round-trip time at 120", Profile::balanced, {120, 0, 100'000'000, 0}, 9, {Profile::responsive, Reason::networkPressure}},
        {"loss at 3 %", Profile::balanced, {10, 0.03, 100'000'000, 0}, 9, {Profile::responsive, Reason::networkPressure}},
        {"queue of 3", Profile::balanced, {10, 0, 100'000'000, 3}, 9, {Profile::responsive, Reason::networkPressure}},
        {"sharp steps down to balanced", Profile::sharp, {200, 0, 100'000'000, 0}, 9, {Profile::balanced, Reason::networkPressure}},
        {"sharp's half is 12 Mbit/s", Profile::sharp, {10, 0, 11'999'999, 0}, 9, {Profile::balanced, Reason::networkPressure}},
        {"responsive stays under pressure", Profile::responsive, {200, 0, 100'000'000, 0}, 9, {Profile::responsive, Reason::networkPressure}},
        {"responsive's half is 4 Mbit/s", Profile::responsive, {10, 0, 3'999'999, 0}, 0, {Profile::responsive, Reason::networkPressure}},
        {"responsive at 4 Mbit/s is stable", Profile::responsive, {10, 0, 4'000'000, 0}, 0, {Profile::responsive, Reason::stable}},
        {"headroom at every bound", Profile::balanced, {50, 0.005, 32'000'000, 0}, 5, {Profile::sharp, Reason::sustainedHeadroom}},
        {"four healthy samples", Profile::balanced, {50, 0.005, 32'000'000, 0}, 4, {Profile::balanced, Reason::stable}},
        {"round-trip time 50.1", Profile::balanced, {50.1, 0.005, 32'000'000, 0}, 5, {Profile::balanced, Reason::stable}},
        {"loss above 0.5 %", Profile::balanced, {50, 0.0051, 32'000'000, 0}, 5, {Profile::balanced, Reason::stable}},
        {"queue of 1", Profile::balanced, {50, 0, 32'000'000, 1}, 5, {Profile::balanced, Reason::stable}},
        {"bitrate below twice", Profile::balanced, {50, 0, 31'999'999, 0}, 5, {Profile::balanced, Reason::stable}},
        {"responsive steps up", Profile::responsive, {10, 0, 16'000'000, 0}, 5, {Profile::balanced, Reason::sustainedHeadroom}},
        {"sharp stays under headroom", Profile::sharp, {10, 0, 48'000'000, 0}, 5, {Profile::sharp, Reason::sustainedHeadroom}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteAdaptiveQualityPolicy::recommend(c.current, c.snapshot, c.healthy), c.result) << c.name;
}

TEST(RemoteAdaptiveQualityPolicy, RefusesInvalidInputSnapshotFirst) {
    const RemoteNetworkSnapshot valid{10, 0, 16'000'000, 0};
    const RemoteNetworkSnapshot invalid{10, 0, 16'000'000, 1001};
    try {
        RemoteAdaptiveQualityPolicy::recommend(Profile::balanced, valid, -1);
        ADD_FAILURE() << "a negative sample count was accepted";
    } catch (const RemoteWireError& error) {
        EXPECT_EQ(error.code(), "invalid_wire_value");
        EXPECT_STREQ(error.what(), "invalid_wire_value: consecutiveHealthySamples");
    }
    try {
        RemoteAdaptiveQualityPolicy::recommend(Profile::balanced, invalid, -1);
        ADD_FAILURE() << "an invalid snapshot was accepted";
    } catch (const RemoteWireError& error) {
        EXPECT_EQ(error.code(), "invalid_wire_value");
        EXPECT_STREQ(error.what(), "invalid_wire_value: decoderQueueDepth");  // the snapshot's own failure
    }
}
