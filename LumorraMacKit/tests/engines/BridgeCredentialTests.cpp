#include "LumorraMacKit/engines/BridgeCredential.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumorra::mackit {
namespace {

TEST(BridgeCredential, ATokenIsOneTo8192VisibleAsciiBytes) {
    const std::pair<std::string, bool> cases[] = {
        {std::string(8192, '~'), true}, {"!", true},         {std::string(8193, 'a'), false}, {"", false},
        {"a b", false},                 {"a\tb", false},     {"\xc3\xa9", false},             {"a\x7f", false},
    };
    for (const auto& [token, valid] : cases) {
        SCOPED_TRACE(token.size());
        EXPECT_EQ(BridgeCredential::isValidToken(token), valid);
    }
}

TEST(BridgeCredential, ItsJsonHoldsBothTexts) {
    const BridgeCredential credential{"t", "b"};
    EXPECT_EQ(credential.toJson(), (nlohmann::json{{"token", "t"}, {"bridgeId", "b"}}));
    EXPECT_EQ(BridgeCredential::fromJson(credential.toJson()), credential);
    EXPECT_EQ(BridgeCredential::fromJson(nlohmann::json{{"token", "t"}, {"bridgeId", ""}, {"other", 1}}),
              (BridgeCredential{"t", ""}));
    for (const nlohmann::json& bad : {nlohmann::json{{"token", "t"}}, nlohmann::json{{"token", "t"}, {"bridgeId", 1}},
                                      nlohmann::json::array()}) {
        EXPECT_THROW(BridgeCredential::fromJson(bad), core::JsonReadError) << bad.dump();
    }
}

}  // namespace
}  // namespace lumorra::mackit
