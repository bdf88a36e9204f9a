// Offers from a capture thread, the slot timer on its strand and suspend/resume from a third thread,
// against the real clock, with the replay hold in the loop as on the frame path.
#include "LumorraRemoteMac/capture/HostFrameCadencePacer.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteMac/capture/HostCaptureActivity.h"
#include "LumorraRemoteMac/capture/HostReplayFrameHold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace lumorra::host {
namespace {

using lumorra::testing::eventually;

TEST(HostFrameCadencePacerStress, StampsStrictlyIncreaseAndNothingDeadlocks) {
    core::Runtime runtime(2, 0);
    core::SeededRandom random{74};
    HostCaptureActivity activity(core::systemClock(), random);
    HostReplayFrameHold hold;
    auto pacer = HostFrameCadencePacer::create(runtime.workers(), core::systemClock());

    // Every delivery runs under the pacer's lock, so this needs no lock of its own.
    std::vector<std::int64_t> stamps;
    const HostFrameHandler handler = [&stamps](const HostCapturedFrame& frame) { stamps.push_back(frame.timestampNs); };
    const auto epoch = activity.begin();
    pacer->activate(120, handler, [&hold] { return hold.snapshotAndBump(1); });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::atomic<int> finished{0};
    std::thread capture([&] {
        HostCapturedFrame frame;
        frame.pixelBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{64, 32});
        frame.hasNewContent = true;
        std::int64_t own = 0;
        while (std::chrono::steady_clock::now() < until) {
            frame.timestampNs = own += 1000;  // far behind uptime: pass-through stamps must be lifted
            if (activity.record(epoch)) {
                hold.consider(frame, [&] { return activity.isCurrent(epoch); });
                pacer->offer(frame, handler);
            }
        }
        ++finished;
    });
    std::thread control([&] {
        std::int64_t round = 0;
        while (std::chrono::steady_clock::now() < until) {
            pacer->setSuspended(true);
            pacer->setSuspended(false);  // replays the held frame at once
            if (++round % 16 == 0) pacer->updateFramesPerSecond(30 + round % 90);
            if (round % 64 == 0) hold.reset();
            std::this_thread::yield();
        }
        ++finished;
    });
    EXPECT_TRUE(eventually([&] { return finished.load() == 2; }));
    capture.join();
    control.join();
    pacer->deactivate();

    ASSERT_FALSE(stamps.empty());
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        ASSERT_LT(stamps[i - 1], stamps[i]) << i;
    }
}

}  // namespace
}  // namespace lumorra::host
