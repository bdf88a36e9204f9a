#include "LumorraRemoteProtocol/files/RemoteFileScanItem.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumorra::protocol {
namespace {

RemoteFileScanItem read(const nlohmann::json& json) { return RemoteFileScanItem::fromJson(core::JsonReader(json)); }

TEST(RemoteFileScanItemTest, RoundTripsExactlyThroughText) {
    const RemoteFileScanItem item{.rel = {"Photos", "beach.jpg"},
                                  .isDirectory = false,
                                  .size = std::numeric_limits<std::uint64_t>::max(),
                                  .modifiedMs = std::numeric_limits<std::int64_t>::min()};
    const std::string text = item.toJson().dump();
    EXPECT_EQ(text, R"({"dir":false,"modifiedMs":-9223372036854775808,"rel":["Photos","beach.jpg"],)"
                    R"("size":18446744073709551615})");
    EXPECT_EQ(read(nlohmann::json::parse(text)), item);
}

TEST(RemoteFileScanItemTest, NeedsAllFourKeysWithTheirTypes) {
    const nlohmann::json good = {{"rel", {"a"}}, {"dir", true}, {"size", 0}, {"modifiedMs", 0}};
    EXPECT_EQ(read(good), (RemoteFileScanItem{.rel = {"a"}, .isDirectory = true}));
    for (const char* key : {"rel", "dir", "size", "modifiedMs"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(read(missing), core::JsonReadError) << key;
        nlohmann::json null = good;
        null[key] = nullptr;
        EXPECT_THROW(read(null), core::JsonReadError) << key;
    }
    const std::pair<std::string, nlohmann::json> changes[] = {
        {"rel", "a"}, {"rel", {1}}, {"size", -1}, {"modifiedMs", 0.5}, {"dir", 1}};
    for (const auto& [key, value] : changes) {
        nlohmann::json bad = good;
        bad[key] = value;
        EXPECT_THROW(read(bad), core::JsonReadError) << bad.dump();
    }
}

}  // namespace
}  // namespace lumorra::protocol
