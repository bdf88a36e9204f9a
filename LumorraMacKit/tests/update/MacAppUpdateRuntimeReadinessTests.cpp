#include "LumorraMacKit/update/MacAppUpdateRuntimeReadiness.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "tests/update/UpdatePackageFixtures.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using namespace lumorra::testing;
namespace core = lumorra::core;

namespace {

template <class T>
T runToEnd(boost::asio::awaitable<T> op) {
    boost::asio::io_context io;
    std::optional<T> value;
    boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
        EXPECT_FALSE(e);
        value = v;
    });
    io.run();
    return value.value();
}

TEST(MacAppUpdateRuntimeReadiness, AsksTheRuntimeOnlyInAProductionBuildWithAConfiguredRuntime) {
    TemporaryHome home;
    const fs::path runtime = home.path() / "AgentBridgeRuntime";
    const fs::path harness = home.path() / ".lumorra" / "computer-harness";
    const std::string manifest = "{\"files\":{}}";
    const struct {
        const char* name;
        bool production;
        std::function<void()> build;
        std::optional<bool> probeAnswer;  // none: the probe must not be asked
        bool ready;
    } cases[] = {
        {"a development build", false, [] {}, std::nullopt, true},
        {"no runtime manifest", true, [&] { writeText(harness / "config.json", "{}"); }, std::nullopt, false},
        {"an empty manifest",
         true,
         [&] {
             writeText(runtime / "manifest.json", "");
             writeText(harness / "config.json", "{}");
         },
         std::nullopt,
         false},
        {"a manifest that is a link",
         true,
         [&] {
             writeText(home.path() / "elsewhere.json", manifest);
             fs::create_directories(runtime);
             fs::create_symlink(home.path() / "elsewhere.json", runtime / "manifest.json");
             writeText(harness / "config.json", "{}");
         },
         std::nullopt,
         false},
        {"no configured runtime", true, [&] { writeText(runtime / "manifest.json", manifest); }, std::nullopt, true},
        {"configured by its socket, runtime ready",
         true,
         [&] {
             writeText(runtime / "manifest.json", manifest);
             writeText(harness / "control.sock", "");
         },
         true,
         true},
        {"configured by a dangling active link, runtime not ready",
         true,
         [&] {
             writeText(runtime / "manifest.json", manifest);
             fs::create_directories(harness / "runtime");
             fs::create_symlink(home.path() / "gone", harness / "runtime" / "active");
         },
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(runtime);
        fs::remove_all(home.path() / ".lumorra");
        c.build();
        std::vector<std::string> asked;
        const MacAppUpdateRuntimeReadiness::Inputs inputs{
            .production = c.production,
            .bundledRuntime = runtime,
            .homeDirectory = home.path(),
            .probe = [&](std::string expected) -> boost::asio::awaitable<bool> {
                asked.push_back(expected);
                co_return c.probeAnswer.value_or(true);
            },
        };
        EXPECT_EQ(runToEnd(MacAppUpdateRuntimeReadiness::check(inputs)), c.ready);
        EXPECT_EQ(asked, c.probeAnswer ? std::vector{sha256Hex(manifest)} : std::vector<std::string>{});
    }
}

}  // namespace
