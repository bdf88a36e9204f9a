#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <utility>

#include "LumorraCore/async/Asio.h"

// Pins the compiler fault behind the house rule "name it before the co_await": g++ 12 runs the member
// destructors of an aggregate (a lambda's captures included) built inside a co_await expression twice.
// Objects made by a constructor are destroyed once. If the fault test starts failing, the compiler no
// longer has the fault and the rule may go.

namespace {

namespace asio = lumorra::core::asio;

// Counts its own destruction; a moved-from one does not count.
class Counted {
public:
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    Counted(Counted&& other) noexcept : destroyed_(std::exchange(other.destroyed_, nullptr)) {}
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
        if (destroyed_) ++*destroyed_;
    }

private:
    int* destroyed_;
};

// An aggregate: no constructor of its own.
struct Holder {
    Counted counted;
};

// Not an aggregate: built by its constructor.
class Built {
public:
    explicit Built(int* destroyed) : counted_(destroyed) {}

private:
    Counted counted_;
};

asio::awaitable<int> takeHolder(const Holder&) { co_return 1; }
asio::awaitable<int> takeBuilt(const Built&) { co_return 1; }
template <class F>
asio::awaitable<int> takeCallable(const F&) {
    co_return 1;
}
asio::awaitable<Counted> give(int* destroyed) { co_return Counted(destroyed); }

using Form = asio::awaitable<void> (*)(int*);

// Counts the destructions of the one Counted each form makes.
int destructionsOf(Form form) {
    boost::asio::io_context context;
    int destroyed = 0;
    bool finished = false;
    boost::asio::co_spawn(
        context,
        [](Form f, int* count, bool* done) -> asio::awaitable<void> {
            co_await f(count);
            *done = true;
        }(form, &destroyed, &finished),
        boost::asio::detached);
    context.run();
    EXPECT_TRUE(finished);
    return destroyed;
}

struct Case {
    const char* name;
    Form form;
    int destructions;
};

TEST(CoAwaitTemporaries, NamedAggregatesAndLambdasAndConstructedTemporariesAreDestroyedOnce) {
    const Case cases[] = {
        {"named aggregate",
         [](int* d) -> asio::awaitable<void> {
             const Holder holder{Counted(d)};
             co_await takeHolder(holder);
         },
         1},
        {"named lambda with a by-value capture",
         [](int* d) -> asio::awaitable<void> {
             const auto callable = [counted = Counted(d)] { (void)counted; };
             co_await takeCallable(callable);
         },
         1},
        {"constructed temporary in the operand",
         [](int* d) -> asio::awaitable<void> { co_await takeBuilt(Built(d)); }, 1},
        {"awaited value named before the aggregate",
         [](int* d) -> asio::awaitable<void> {
             Counted made = co_await give(d);
             const Holder holder{std::move(made)};
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(destructionsOf(c.form), c.destructions);
    }
}

TEST(CoAwaitTemporaries, ThisCompilerDestroysAggregatesBuiltInsideACoAwaitTwice) {
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
    const Case cases[] = {
        {"aggregate temporary in the operand",
         [](int* d) -> asio::awaitable<void> { co_await takeHolder(Holder{Counted(d)}); }, 2},
        {"lambda temporary with a by-value capture",
         [](int* d) -> asio::awaitable<void> { co_await takeCallable([counted = Counted(d)] { (void)counted; }); },
         2},
        {"aggregate initialised from a co_await",
         [](int* d) -> asio::awaitable<void> { const Holder holder{co_await give(d)}; },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(destructionsOf(c.form), c.destructions);
    }
#else
    GTEST_SKIP() << "the fault is pinned for g++ 12 only";
#endif
}

}  // namespace
