#include "LumorraRemoteWebRTC/video/LatestVideoFrameStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumorra::webrtc {
namespace {

// Stores from one thread while others present, pause and clear: the observer runs outside the lock
// (it takes the lock itself) and every count adds up, whatever the interleaving.
TEST(LatestVideoFrameStoreStress, CountsStayConsistentAndTheObserverRunsOutsideTheLock) {
    auto store = LatestVideoFrameStore::create();
    std::atomic<std::int64_t> observed{0};
    store->registerOnStore([&] {
        store->pendingCount();  // a call under the store's lock would never return
        ++observed;
    });
    constexpr int stores = 3000;
    constexpr int clears = 50;
    std::atomic<bool> storing{true};
    auto picture = std::make_shared<platform::PixelBuffer>(
        platform::PixelBufferSpec{64, 36, platform::PixelFormat::yuv420FullRange});

    std::thread storer([&] {
        for (int i = 0; i < stores; ++i) store->store(picture, std::nullopt, std::nullopt, nullptr);
        storing = false;
    });
    std::thread presenter([&] {
        while (storing)
            if (auto frame = store->presentationSnapshot()) store->markSubmitted(frame->version);
    });
    std::thread pauser([&] {
        while (storing) {
            auto pause = store->pauseUpdates();
            if (store->snapshot()) store->diagnosticFields();
        }
    });
    std::thread clearer([&] {
        for (int i = 0; i < clears; ++i) store->clear();
    });
    storer.join();
    presenter.join();
    pauser.join();
    clearer.join();

    EXPECT_EQ(store->acceptedTotal() + store->rejectedTotal(), stores);
    EXPECT_EQ(store->currentVersion(), static_cast<std::uint64_t>(store->acceptedTotal() + clears));
    EXPECT_EQ(observed, store->acceptedTotal() + clears);
    EXPECT_LE(store->pendingCount(), LatestVideoFrameStore::maximumPending);
}

}  // namespace
}  // namespace lumorra::webrtc
