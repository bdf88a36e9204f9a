#include "LumorraRemoteProtocol/files/RemoteFileRoot.h"
#include "LumorraRemoteProtocol/files/RemoteFileRootKind.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

TEST(RemoteFileRootTest, AllIsTheThreeKnownRootsInOrder) {
    std::vector<std::string> texts;
    for (const auto& root : RemoteFileRoot::all()) {
        texts.push_back(root.rawValue);
        EXPECT_TRUE(root.isKnown()) << root.rawValue;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"downloads", "desktop", "documents"}));
}

TEST(RemoteFileRootTest, OnlyTheExactThreeTextsAreKnownAndAnyTextReadsUnchanged) {
    const std::pair<std::string, bool> cases[] = {
        {"downloads", true}, {"desktop", true},  {"documents", true}, {"Downloads", false},
        {"pictures", false}, {"volume", false},  {"downloads ", false}, {"", false},
    };
    for (const auto& [text, known] : cases) {
        SCOPED_TRACE(text);
        const nlohmann::json json = text;
        const RemoteFileRoot root = RemoteFileRoot::fromJson(core::JsonReader(json));
        EXPECT_EQ(root.rawValue, text);
        EXPECT_EQ(root.isKnown(), known);
        EXPECT_EQ(root.toJson(), json);
    }
}

TEST(RemoteFileRootTest, KindsAreOpenTextsWithTheSevenNamedPlaces) {
    const std::pair<RemoteFileRootKind, std::string> named[] = {
        {RemoteFileRootKind::desktop(), "desktop"},    {RemoteFileRootKind::downloads(), "downloads"},
        {RemoteFileRootKind::documents(), "documents"}, {RemoteFileRootKind::pictures(), "pictures"},
        {RemoteFileRootKind::music(), "music"},        {RemoteFileRootKind::movies(), "movies"},
        {RemoteFileRootKind::volume(), "volume"},
    };
    for (const auto& [kind, text] : named) EXPECT_EQ(kind.toJson(), nlohmann::json(text));

    const nlohmann::json other = "network";
    EXPECT_EQ(RemoteFileRootKind::fromJson(core::JsonReader(other)), RemoteFileRootKind("network"));
    const nlohmann::json number = 7;
    EXPECT_THROW(RemoteFileRootKind::fromJson(core::JsonReader(number)), core::JsonReadError);
}

}  // namespace
}  // namespace lumorra::protocol
