#include "ring/link/RingLink.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraPlatform/testing/bluetooth/FakeRing.h"
#include "ring/testing/link/RingLinkFixtures.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace lumorra::ring {
namespace {

using namespace std::chrono_literals;

class CountingDelegate final : public RingLink::Delegate {
public:
    void ringLinkState(RingLink&, platform::BleManagerState) override {}
    void ringLinkFound(RingLink&, const core::Uuid&, const std::optional<std::string>&) override {}
    void ringLinkPairingFailed(RingLink&, const core::Uuid&) override {}
    void ringLinkReady(RingLink&, const core::Uuid&, const core::Uuid&, const RingProtocol::Info&,
                       const std::vector<std::uint8_t>&) override {
        ++ready;
    }
    void ringLinkEvent(RingLink&, const RingProtocol::Event&, const core::Uuid&) override { ++events; }
    void ringLinkAudio(RingLink&, const RingProtocol::AudioChunk&, const core::Uuid&) override {}
    void ringLinkHealthEvent(RingLink&, const RingProtocol::Event&) override {}
    void ringLinkHealthAudio(RingLink&, const RingProtocol::AudioChunk&) override {}
    void ringLinkDisconnected(RingLink&, const core::Uuid&, bool) override {}

    std::atomic<int> ready{0};
    std::atomic<int> events{0};
};

// Owner calls from several threads while the ring notifies and its connection drops: every completion
// runs exactly once, whatever the interleaving.
TEST(RingLinkStressTest, EveryCompletionRunsOnceUnderConcurrentCallsAndLosses) {
    core::Runtime runtime{4, 1};
    core::SeededRandom random{11};
    testing::ScriptedBleCentral::Factory factory;
    auto link = RingLink::create(runtime.workers(), factory.factory(), core::systemClock(), random);
    auto delegate = std::make_shared<CountingDelegate>();
    link->setDelegate(delegate);
    link->stopScan();
    const auto onStrand = [&] {
        std::promise<void> done;
        boost::asio::post(link->strand(), [&] { done.set_value(); });
        done.get_future().wait();
    };
    onStrand();  // the central exists once the stop has run
    auto& central = *factory.central();
    central.setState(platform::BleManagerState::poweredOn);
    auto ring = testing::FakeRing::attach(central.addPeripheral(linktest::RingLinkRig::kRing, "Lumorra Ring"));
    ring->setInfo(linktest::infoValue(3));
    ring->setPairing(linktest::pairingValue());
    link->connect(linktest::RingLinkRig::kRing);
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (delegate->ready == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    ASSERT_GT(delegate->ready.load(), 0);

    constexpr int kSenders = 4;
    constexpr int kWritesEach = 400;
    std::vector<std::atomic<int>> calls(kSenders * kWritesEach);
    std::atomic<int> completed{0};
    std::vector<std::thread> threads;
    for (int sender = 0; sender < kSenders; ++sender) {
        threads.emplace_back([&, sender] {
            for (int i = 0; i < kWritesEach; ++i) {
                const int slot = sender * kWritesEach + i;
                link->send({0x06, static_cast<std::uint8_t>(i)}, std::nullopt,
                           [&calls, &completed, slot](const std::optional<RingLink::Error>&) {
                               ++calls[static_cast<std::size_t>(slot)];
                               ++completed;
                           });
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 400; ++i) ring->sendEvent(linktest::manifestItem(0x81));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            central.dropConnection(ring->peripheral());
            std::this_thread::yield();
            link->disconnect();
            link->connect(linktest::RingLinkRig::kRing);
        }
    });
    for (auto& thread : threads) thread.join();
    link->disconnect();

    while (completed < kSenders * kWritesEach && std::chrono::steady_clock::now() < giveUp + 30s)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(completed.load(), kSenders * kWritesEach);
    onStrand();
    for (const auto& count : calls) ASSERT_EQ(count.load(), 1);

    // The last reference goes on the link's strand: a report of the central still queued there then runs
    // before the link is destroyed or finds the central gone, never beside the destructor.
    const auto strand = link->strand();
    std::promise<void> released;
    boost::asio::post(strand, [&released, last = std::move(link)]() mutable {
        last.reset();
        released.set_value();
    });
    released.get_future().wait();
}

// The owner lets go of the link on another thread while a loss report of the central is running on the
// strand, inside the completion of a write that the loss fails: the report keeps the link to its end,
// and the link ends there, on the strand.
TEST(RingLinkStressTest, TheLastReferenceMayGoOffTheStrandWhileAReportRuns) {
    using namespace std::chrono_literals;
    core::Runtime runtime{2, 1};
    core::SeededRandom random{12};
    testing::ScriptedBleCentral::Factory factory;
    auto link = RingLink::create(runtime.workers(), factory.factory(), core::systemClock(), random);
    const auto strand = link->strand();
    const auto onStrand = [&strand] {
        std::promise<void> done;
        boost::asio::post(strand, [&] { done.set_value(); });
        done.get_future().wait();
    };
    auto delegate = std::make_shared<CountingDelegate>();
    link->setDelegate(delegate);
    link->stopScan();
    onStrand();
    auto& central = *factory.central();
    central.setState(platform::BleManagerState::poweredOn);
    auto ring = testing::FakeRing::attach(central.addPeripheral(linktest::RingLinkRig::kRing, "Lumorra Ring"));
    ring->setInfo(linktest::infoValue(3));
    ring->setPairing(linktest::pairingValue());
    ring->setWriteAnswer(testing::FakeRing::WriteAnswer::silent());
    link->connect(linktest::RingLinkRig::kRing);
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (delegate->ready == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    ASSERT_GT(delegate->ready.load(), 0);

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> completed{0};
    std::atomic<bool> first{true};
    for (std::uint8_t i = 0; i < 3; ++i) {
        link->send({0x06, i}, std::nullopt, [&, released](const std::optional<RingLink::Error>& error) {
            EXPECT_TRUE(error.has_value());
            if (first.exchange(false)) {
                entered.set_value();
                released.wait();
            }
            ++completed;
        });
    }
    onStrand();  // the writes are queued, the first is with the ring, which never answers
    central.dropConnection(ring->peripheral());
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);

    const std::weak_ptr<RingLink> weak = link;
    link.reset();
    EXPECT_FALSE(weak.expired());  // the running report still holds it
    release.set_value();
    onStrand();  // after the report: the link ended with it
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(completed.load(), 3);
}

}  // namespace
}  // namespace lumorra::ring
