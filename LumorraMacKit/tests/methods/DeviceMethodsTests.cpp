/*
 * Exercises the two device methods, first through a handler table built on fixed lambdas and then
 * through the real program. The in-process tests check how an identity and a host name become
 * replies, and which account ids are turned away. The last test sends one request line to a child
 * process and compares the reply with the file the child leaves in the temporary home.
 */
#include "LumorraMacKit/methods/DeviceMethods.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "support/MethodCalls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace lumorra::mackit {
namespace {

using lumorra::testing::callMethod;
using lumorra::testing::errorOutcome;
using lumorra::testing::resultOutcome;

// Both lambdas hold copies, so the table stays valid after the arguments are gone.
NativeMethodTable table(AccountDeviceIdentity identity, std::optional<std::string> name) {
    return DeviceMethods::handlers([identity] { return identity; }, [name] { return name; });
}

TEST(DeviceMethods, IdentityAnswersTheIdAndTheEarlierOneOrNull) {
    EXPECT_EQ(callMethod(table({"computer-1", std::nullopt}, "desk"), "device.identity", "ignored"),
              resultOutcome(NativeJSON::Object{{"id", "computer-1"}, {"keychainPreviousId", nullptr}}));
    EXPECT_EQ(callMethod(table({"computer-1", "computer-0"}, "desk"), "device.identity"),
              resultOutcome(NativeJSON::Object{{"id", "computer-1"}, {"keychainPreviousId", "computer-0"}}));
}

TEST(DeviceMethods, LocalComputerChecksTheAccountId) {
    const auto methods = table({"computer-1", std::nullopt}, "Ada's desk");
    const auto unavailable = errorOutcome("computer_identity_unavailable");
    std::string accented;
    // Each round adds a letter and a combining accent, three bytes in two code points that read as
    // one character. The text is 384 bytes and 256 code points long but 128 characters, and it is
    // accepted, so the limit counts characters.
    for (int i = 0; i < 128; ++i) accented += "e\u0301";
    const std::vector<std::pair<NativeJSON, lumorra::testing::MethodOutcome>> cases{
        {nullptr, unavailable},
        {"account", unavailable},
        {NativeJSON::Object{}, unavailable},
        {NativeJSON::Object{{"accountId", 7}}, unavailable},
        {NativeJSON::Object{{"accountId", ""}}, unavailable},
        {NativeJSON::Object{{"accountId", std::string(129, 'a')}}, unavailable},
        {NativeJSON::Object{{"accountId", std::string(128, 'a')}},
         resultOutcome(NativeJSON::Object{{"deviceId", "computer-1"}, {"displayName", "Ada's desk"}})},
        {NativeJSON::Object{{"accountId", accented}},
         resultOutcome(NativeJSON::Object{{"deviceId", "computer-1"}, {"displayName", "Ada's desk"}})},
    };
    for (const auto& [params, expected] : cases) {
        SCOPED_TRACE(params.toJson().dump());
        EXPECT_EQ(callMethod(methods, "device.localComputer", params), expected);
    }
}

TEST(DeviceMethods, AHostWithoutANameIsAMac) {
    EXPECT_EQ(callMethod(table({"computer-1", std::nullopt}, std::nullopt), "device.localComputer",
                         NativeJSON::Object{{"accountId", "acct"}}),
              resultOutcome(NativeJSON::Object{{"deviceId", "computer-1"}, {"displayName", "Mac"}}));
}

TEST(DeviceMethods, TheProgramAnswersTheIdentityItMirrors) {
    // Made before the child starts, because the child's mirror file is looked for under this home.
    const lumorra::testing::TemporaryHome home;
    lumorra::testing::ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"});
    ASSERT_TRUE(server.write("{\"id\":1,\"method\":\"device.identity\",\"params\":{\"ignored\":true}}\n"));
    const auto line = server.readLine();
    ASSERT_TRUE(line.has_value());
    // The end of input lets the server finish; waiting with the pipe still open could block for
    // good.
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);

    const nlohmann::json reply = nlohmann::json::parse(*line);
    ASSERT_TRUE(reply.contains("result")) << *line;
    const std::string id = reply["result"]["id"].get<std::string>();
    // The whole id must match: the prefix, then 64 or 32 lowercase hex digits and nothing after
    // them.
    EXPECT_TRUE(std::regex_match(id, std::regex("computer-([0-9a-f]{64}|[0-9a-f]{32})"))) << id;
    EXPECT_TRUE(reply["result"]["keychainPreviousId"].is_null());
    // Read after the child has exited, so the file is no longer being written.
    std::ifstream mirror(home.path() / ".lumorra" / "account-device.json");
    std::ostringstream text;
    text << mirror.rdbuf();
    EXPECT_EQ(nlohmann::json::parse(text.str())["accountDeviceId"], id);
}

}  // namespace
}  // namespace lumorra::mackit
