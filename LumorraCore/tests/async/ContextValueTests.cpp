#include "LumorraCore/async/ContextValue.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Runtime.h"

namespace {

using lumorra::core::ContextValue;
using lumorra::core::Runtime;
namespace asio = lumorra::core::asio;

// An object bound to one runtime's pool, as a process-wide coordinator would be.
class PoolBound : public lumorra::core::Actor {
public:
    using Actor::Actor;
    int ran = 0;
};

std::shared_ptr<PoolBound> boundTo(Runtime& runtime, int& made) {
    auto pool = runtime.workers();
    return ContextValue<PoolBound>::get(pool, [&made, pool] {
        ++made;
        return std::make_shared<PoolBound>(pool);
    });
}

TEST(ContextValue, EachContextKeepsItsOwnValueMadeOnce) {
    Runtime first(0, 0);
    Runtime second(0, 0);
    int made = 0;
    const auto a = boundTo(first, made);
    EXPECT_EQ(boundTo(first, made), a);
    const auto b = boundTo(second, made);
    EXPECT_NE(b, a);
    EXPECT_EQ(made, 2);
    // The context, not the executor object, is the key.
    EXPECT_EQ(ContextValue<PoolBound>::get(first.workerContext(), [] { return std::shared_ptr<PoolBound>(); }), a);
}

TEST(ContextValue, TheValueEndsWithItsRuntimeAndALaterRuntimeWorksWithItsOwn) {
    int made = 0;
    std::weak_ptr<PoolBound> earlier;
    {
        Runtime runtime(0, 0);
        earlier = boundTo(runtime, made);
    }
    EXPECT_TRUE(earlier.expired());

    Runtime runtime(0, 0);
    const auto value = boundTo(runtime, made);
    EXPECT_EQ(made, 2);
    // Its strand is the live runtime's: work posted to it runs there.
    asio::post(value->strand(), [value] { ++value->ran; });
    runtime.workerContext().poll();
    EXPECT_EQ(value->ran, 1);
}

// A context whose shutdown the test can call, as Runtime's destructor does.
class Context : public asio::io_context {
public:
    using asio::io_context::shutdown;
};

TEST(ContextValue, AfterShutdownNothingIsKept) {
    Context context;
    int made = 0;
    const auto make = [&made] {
        ++made;
        return std::make_shared<int>(made);
    };
    const auto kept = ContextValue<int>::get(context, make);
    // A value made from now on would outlive the context's services.
    context.shutdown();
    EXPECT_EQ(kept.use_count(), 1);
    const auto late = ContextValue<int>::get(context, make);
    EXPECT_EQ(*late, 2);
    EXPECT_EQ(late.use_count(), 1);
}

}  // namespace
