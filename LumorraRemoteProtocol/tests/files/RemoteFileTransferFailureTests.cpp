#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace lumorra::protocol {
namespace {

using Failure = RemoteFileTransferFailure;

TEST(RemoteFileTransferFailureTest, KnownCodesAreTheSixteenInOrder) {
    const std::vector<std::string> expected{"too_large",         "disk_full",     "invalid_name", "permission_denied",
                                            "not_found",         "io_error",      "hash_mismatch", "busy",
                                            "unsupported",       "protocol",      "timeout",      "connection_lost",
                                            "not_resumable",     "permission_pending", "exists",  "forbidden"};
    std::vector<std::string> texts;
    for (const auto& code : Failure::known()) texts.push_back(code.rawValue);
    EXPECT_EQ(texts, expected);
}

TEST(RemoteFileTransferFailureTest, NormalizedKeepsOnlyExactKnownTexts) {
    const std::pair<std::optional<std::string_view>, Failure> cases[] = {
        {std::nullopt, Failure::ioError()},    {"", Failure::ioError()},
        {"Busy", Failure::ioError()},          {"disk_full ", Failure::ioError()},
        {"busy", Failure::busy()},             {"protocol", Failure::protocolError()},
        {"protocolError", Failure::ioError()}, {"forbidden", Failure::forbidden()},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("<absent>"));
        EXPECT_EQ(Failure::normalized(text), expected);
    }
}

TEST(RemoteFileTransferFailureTest, IsPermissionOnlyForTheTwoPermissionCodes) {
    const std::pair<std::string, bool> cases[] = {
        {"permission_pending", true}, {"permission_denied", true}, {"forbidden", false}, {"permission", false}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(Failure(text).isPermission(), expected) << text;
}

TEST(RemoteFileTransferFailureTest, JsonKeepsAnyStringAndRefusesOtherValues) {
    const nlohmann::json whatever = "whatever";
    const Failure read = Failure::fromJson(core::JsonReader(whatever));
    EXPECT_EQ(read.rawValue, "whatever");
    for (const auto& code : Failure::known()) EXPECT_NE(read, code);
    EXPECT_EQ(read.toJson(), whatever);
    EXPECT_EQ(Failure::protocolError().toJson(), nlohmann::json("protocol"));

    for (const nlohmann::json& other : {nlohmann::json(3), nlohmann::json(nullptr), nlohmann::json::array({"busy"})})
        EXPECT_THROW(Failure::fromJson(core::JsonReader(other)), core::JsonReadError) << other.dump();
}

TEST(RemoteFileTransferFailureTest, EqualityAndHashingFollowTheText) {
    const std::unordered_set<Failure> set{Failure::busy(), Failure("busy"), Failure("Busy")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(Failure("exists"), Failure::exists());
}

TEST(RemoteFileTransferFailureTest, ThrownFormCarriesTheTextAsCode) {
    try {
        throw RemoteFileTransferFailureError(Failure::protocolError());
    } catch (const core::Error& error) {
        EXPECT_EQ(error.code(), "protocol");
        const auto* thrown = dynamic_cast<const RemoteFileTransferFailureError*>(&error);
        ASSERT_NE(thrown, nullptr);
        EXPECT_EQ(thrown->failure(), Failure::protocolError());
    }
}

}  // namespace
}  // namespace lumorra::protocol
