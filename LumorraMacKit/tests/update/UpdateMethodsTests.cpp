#include "LumorraMacKit/update/UpdateMethods.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"
#include "support/BundledRuntime.h"
#include "tests/support/MethodCalls.h"
#include "tests/support/ScriptedRuntimeSocket.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraPlatform/testing/app/FakeCodeSignatureCheck.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using Object = NativeJSON::Object;

namespace {

struct Update : ::testing::Test {
    lumorra::testing::TemporaryHome home;
    boost::asio::io_context io;
    bool production = true;
    NativeMethodTable table = UpdateMethods::handlers({
        .blocking = io.get_executor(),
        .signatures = std::make_shared<lumorra::testing::FakeCodeSignatureCheck>(),
        .temporaryRoot = home.temporaryRoot(),
        .readiness =
            [this] {
                MacAppUpdateRuntimeReadiness::Inputs inputs;
                inputs.production = production;
                inputs.homeDirectory = home.path();
                return inputs;
            },
    });

    // The result, or the error code of the reply.
    std::variant<NativeJSON, std::string> call(const std::string& method, NativeJSON params) {
        std::variant<NativeJSON, std::string> outcome = std::string("not finished");
        boost::asio::co_spawn(io, table.at(method)(std::move(params), NativeEvents{}),
                              [&](std::exception_ptr error, NativeJSON value) {
                                  if (error) outcome = NativeErrorCode::replyCode(method, error);
                                  else outcome = std::move(value);
                              });
        io.run();
        io.restart();
        return outcome;
    }
};

TEST_F(Update, VerifyPackageTakesOnlyAnAbsolutePath) {
    for (const NativeJSON& params : {NativeJSON(Object{}), NativeJSON(Object{{"path", "relative/p.zip"}}),
                                     NativeJSON(Object{{"path", 5}}), NativeJSON(Object{{"path", ""}}),
                                     NativeJSON(nullptr)}) {
        EXPECT_EQ(call("update.verifyPackage", params), (std::variant<NativeJSON, std::string>(std::string("update_path_invalid"))));
    }
}

TEST_F(Update, VerifyPackageAnswersTheVerdictWithNullsForAbsentFields) {
    const auto missing = (home.path() / "missing.zip").string();
    EXPECT_EQ(call("update.verifyPackage", Object{{"path", missing}}),
              (std::variant<NativeJSON, std::string>(NativeJSON(Object{
                  {"accepted", false},
                  {"reason", "invalidArchive"},
                  {"identifier", nullptr},
                  {"teamID", nullptr},
                  {"developerID", false},
                  {"version", nullptr},
                  {"build", nullptr},
              }))));
}

TEST_F(Update, RuntimeReadyAnswersABareBool) {
    production = false;
    EXPECT_EQ(call("update.runtimeReady", Object{{"ignored", 1}}), (std::variant<NativeJSON, std::string>(NativeJSON(true))));
    production = true;  // and no bundled runtime
    EXPECT_EQ(call("update.runtimeReady", nullptr), (std::variant<NativeJSON, std::string>(NativeJSON(false))));
}

TEST(UpdateMethodsOverTheRuntime, RuntimeReadyAsksTheRunningRuntimeOverItsSocket) {
    lumorra::testing::TemporaryHome home;
    boost::asio::io_context io;
    const auto bundle = home.path() / "Lumorra.app" / "Contents" / "Resources" / "AgentBridgeRuntime";
    lumorra::mackit::testing::writeBundledRuntime(bundle, {{"computer-harness/index.js", "// runtime"}});
    const std::string release = ComputerHarnessLaunchPolicy::releaseID(bundle).value();
    const NativeMethodTable table = UpdateMethods::handlers({
        .blocking = io.get_executor(),
        .signatures = std::make_shared<lumorra::testing::FakeCodeSignatureCheck>(),
        .temporaryRoot = home.temporaryRoot(),
        .readiness =
            [&] {
                MacAppUpdateRuntimeReadiness::Inputs inputs = MacAppUpdateRuntimeReadiness::live();
                inputs.production = true;
                inputs.bundledRuntime = bundle;
                inputs.homeDirectory = home.path();
                return inputs;
            },
    });
    using lumorra::testing::ScriptedRuntimeSocket;
    ScriptedRuntimeSocket runtime(io, home.path() / ".lumorra" / "computer-harness" / "control.sock",
                                  [&](const std::string& request) {
                                      if (ScriptedRuntimeSocket::target(request) == "/health") {
                                          return ScriptedRuntimeSocket::Reply{ScriptedRuntimeSocket::answer(
                                              200, "", {{"X-Lumorra-Runtime-Release", release}})};
                                      }
                                      return ScriptedRuntimeSocket::Reply{ScriptedRuntimeSocket::answer(
                                          200, R"({"ok":true,"protocolVersion":2,"observation":"connected"})")};
                                  });
    const auto call = [&] {
        lumorra::testing::MethodOutcome outcome;
        bool done = false;
        boost::asio::co_spawn(io, table.at("update.runtimeReady")(NativeJSON::Object{}, NativeEvents{[](auto, const auto&) {}}),
                              [&](std::exception_ptr e, NativeJSON value) {
                                  if (e) outcome.error = "failed";
                                  else outcome.result = std::move(value);
                                  done = true;
                              });
        lumorra::testing::runUntil(io, [&] { return done; });
        return outcome;
    };
    EXPECT_EQ(call(), lumorra::testing::resultOutcome(NativeJSON(true)));
    EXPECT_EQ(runtime.requests().size(), 2u);
    runtime.stop();
    // The configured runtime is gone: its socket file with it, but its config stays.
    lumorra::mackit::testing::writeText(home.path() / ".lumorra" / "computer-harness" / "config.json", "{}");
    EXPECT_EQ(call(), lumorra::testing::resultOutcome(NativeJSON(false)));
}

}  // namespace
