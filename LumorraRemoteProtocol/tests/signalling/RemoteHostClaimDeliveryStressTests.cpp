#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/Eventually.h"
#include "tests/signalling/ClaimTestSupport.h"

namespace {

namespace asio = lumorra::core::asio;
using lumorra::core::Promise;
using lumorra::core::Runtime;
using lumorra::core::URLErrorCode;
using lumorra::testing::claimBytes;
using lumorra::testing::decodeClaim;
using lumorra::testing::kHangBound;
using Bytes = std::vector<std::uint8_t>;

// How an operation ended, read where it completed: the error object itself stays on the pool, since
// ThreadSanitizer cannot see the atomic reference count of std::exception_ptr inside libstdc++.
enum class Ending { value, cancelled, turnedAway, otherError };

template <class T>
struct Outcome {
    Ending ending = Ending::value;
    T value{};
};

template <class T>
Outcome<T> outcomeOf(std::exception_ptr error, T value) {
    if (!error) return {Ending::value, std::move(value)};
    if (lumorra::core::isCancellation(error)) return {Ending::cancelled, {}};
    if (lumorra::testing::urlCode(error) == URLErrorCode::badServerResponse) return {Ending::turnedAway, {}};
    return {Ending::otherError, {}};
}

// The room's reader, the HTTP response and (every third round) the caller's cancellation arrive on
// different threads while the race runs on a strand of the pool.
TEST(RemoteHostClaimDeliveryStress, RaceEndsOnceWhateverArrivesFirst) {
    Runtime runtime(4, 0);
    for (int round = 0; round < 400; ++round) {
        auto room = lumorra::testing::unstartedClaimRoom(runtime.workers(), lumorra::core::systemClock());
        auto claim = room->prepareHostClaim();
        ASSERT_NE(claim, nullptr);
        auto http = std::make_shared<Promise<std::string>>();
        auto signal = std::make_shared<asio::cancellation_signal>();
        auto strand = asio::make_strand(runtime.workers());
        std::promise<Outcome<std::string>> finished;
        auto outcome = finished.get_future();
        asio::co_spawn(strand, claim->race([http] { return http->get(); }, decodeClaim),
                       asio::bind_cancellation_slot(signal->slot(), [&finished](std::exception_ptr e, std::string v) {
                           finished.set_value(outcomeOf(std::move(e), std::move(v)));
                       }));
        const bool cancels = round % 3 == 0;
        std::thread reader([&] { claim->complete(claimBytes(round % 2 ? "claim:room" : "garbage")); });
        std::thread responder([&] { http->setValue("claim:http"); });
        if (cancels) asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
        reader.join();
        responder.join();
        ASSERT_EQ(outcome.wait_for(kHangBound), std::future_status::ready) << "round " << round;
        auto result = outcome.get();
        if (result.ending != Ending::value) {
            EXPECT_TRUE(cancels && result.ending == Ending::cancelled) << "round " << round;
        } else {
            EXPECT_EQ(result.value == "claim:room", claim->receivedViaRoom()) << "round " << round;
            EXPECT_TRUE(result.value == "claim:http" || round % 2) << "round " << round;
        }
        EXPECT_TRUE(claim->result().has_value());
        EXPECT_NE(room->prepareHostClaim(), nullptr) << "round " << round;
    }
}

// Two receivers on their own strands, the room's result and a cancel() from other threads: every
// receive ends, with the kept bytes or as the one turned away.
TEST(RemoteHostClaimDeliveryStress, ReceiversSeeTheOneKeptResult) {
    Runtime runtime(4, 0);
    for (int round = 0; round < 400; ++round) {
        auto room = lumorra::testing::unstartedClaimRoom(runtime.workers(), lumorra::core::systemClock());
        auto claim = room->prepareHostClaim();
        ASSERT_NE(claim, nullptr);
        std::promise<Outcome<Bytes>> finished[2];
        std::future<Outcome<Bytes>> outcomes[2] = {finished[0].get_future(), finished[1].get_future()};
        for (auto& f : finished) {
            asio::co_spawn(asio::make_strand(runtime.workers()), claim->receive(),
                           [&f](std::exception_ptr e, Bytes v) { f.set_value(outcomeOf(std::move(e), std::move(v))); });
        }
        std::thread reader([&] { claim->complete(claimBytes("claim:room")); });
        std::thread canceller([&] { claim->cancel(); });
        reader.join();
        canceller.join();
        const auto kept = claim->result();
        ASSERT_TRUE(kept.has_value());
        int turnedAway = 0;
        for (auto& outcome : outcomes) {
            ASSERT_EQ(outcome.wait_for(kHangBound), std::future_status::ready) << "round " << round;
            auto result = outcome.get();
            if (result.ending == Ending::value) {
                EXPECT_EQ(std::get<Bytes>(*kept), result.value);
            } else if (result.ending == Ending::turnedAway) {
                ++turnedAway;
            } else {
                EXPECT_EQ(result.ending, Ending::cancelled);
                EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(*kept));
            }
        }
        EXPECT_LE(turnedAway, 1);
        EXPECT_NE(room->prepareHostClaim(), nullptr);
    }
}

}  // namespace
