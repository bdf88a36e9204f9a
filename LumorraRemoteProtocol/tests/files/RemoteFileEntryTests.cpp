/*
 * Checks the JSON form of one entry in a remote file listing. Four keys are required and written
 * for each entry, while kind and target are optional and left out when absent. Reading is strict
 * about types and number ranges but ignores unknown keys, and the entry's identity follows from
 * the target or the name.
 */
#include "LumorraRemoteProtocol/files/RemoteFileEntry.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

// The library keeps object keys sorted, so expected lists must be alphabetical, not in field
// order.
std::vector<std::string> keysOf(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

RemoteFileEntry read(const nlohmann::json& json) { return RemoteFileEntry::fromJson(core::JsonReader(json)); }

TEST(RemoteFileEntryTest, OrdinaryEntryWritesOnlyTheFourKeys) {
    const RemoteFileEntry entry{.name = "notes.txt", .isDirectory = false, .size = 12, .modifiedMs = 1'700'000'000'000};
    const nlohmann::json json = entry.toJson();
    // Absent optional fields leave no key behind, not even a null.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"dir", "modifiedMs", "name", "size"}));
    EXPECT_EQ(json.dump(), R"({"dir":false,"modifiedMs":1700000000000,"name":"notes.txt","size":12})");
    EXPECT_EQ(read(json), entry);
}

TEST(RemoteFileEntryTest, PlaceEntryRoundTripsWithKindAndTarget) {
    const RemoteFileEntry entry{.name = "Data",
                                .isDirectory = true,
                                .size = std::numeric_limits<std::uint64_t>::max(),
                                .modifiedMs = std::numeric_limits<std::int64_t>::min(),
                                .kind = RemoteFileRootKind::volume(),
                                .target = "/Volumes/Data"};
    const nlohmann::json json = entry.toJson();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"dir", "kind", "modifiedMs", "name", "size", "target"}));
    // Through text, as on the wire: the extremes survive exactly.
    const nlohmann::json parsed = nlohmann::json::parse(json.dump());
    // Both numbers are beyond what a double holds exactly or sit at the edge of their type, so the
    // test fails if they pass through floating point or a signed size.
    EXPECT_EQ(read(parsed), entry);
}

TEST(RemoteFileEntryTest, NullOrMissingKindAndTargetReadAsAbsent) {
    const nlohmann::json json = {{"name", "a"}, {"dir", false}, {"size", 0}, {"modifiedMs", 0},
                                 {"kind", nullptr}, {"target", nullptr}, {"extra", 1}};
    const RemoteFileEntry entry = read(json);
    EXPECT_EQ(entry.kind, std::nullopt);
    EXPECT_EQ(entry.target, std::nullopt);
    // A null that was read does not come back when the entry is written again.
    EXPECT_EQ(keysOf(entry.toJson()), (std::vector<std::string>{"dir", "modifiedMs", "name", "size"}));

    const nlohmann::json unknownKind = {{"name", "a"}, {"dir", false}, {"size", 0}, {"modifiedMs", 0}, {"kind", "cloud"}};
    // A kind this code has no name for is kept as its text, not refused or dropped.
    EXPECT_EQ(read(unknownKind).kind, RemoteFileRootKind("cloud"));
}

TEST(RemoteFileEntryTest, WrongTypesAndNumbersFailTheReader) {
    const nlohmann::json good = {{"name", "a"}, {"dir", false}, {"size", 1}, {"modifiedMs", 2}};
    // Each value replaces one key of a good entry, so it alone causes the failure. The largest
    // unsigned number does not fit the signed modifiedMs, and null is refused for dir although
    // kind and target accept it.
    const std::pair<std::string, nlohmann::json> changes[] = {
        {"size", -1},
        {"size", 1.5},
        {"size", "1"},
        {"modifiedMs", 2.5},
        {"modifiedMs", std::numeric_limits<std::uint64_t>::max()},
        {"dir", "true"},
        {"dir", nullptr},
        {"name", 3},
        {"kind", 1},
        {"target", false},
    };
    for (const auto& [key, value] : changes) {
        nlohmann::json bad = good;
        bad[key] = value;
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(read(bad), core::JsonReadError);
    }
    for (const char* key : {"name", "dir", "size", "modifiedMs"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(read(missing), core::JsonReadError) << key;
    }
}

// Two places may share a display name, so the target decides when there is one; an ordinary entry
// falls back to its name.
TEST(RemoteFileEntryTest, IdentityIsTheTargetElseTheName) {
    const RemoteFileEntry place{.name = "Data", .isDirectory = true, .kind = RemoteFileRootKind::volume(),
                                .target = "/Volumes/Data"};
    EXPECT_EQ(place.id(), "/Volumes/Data");
    const RemoteFileEntry ordinary{.name = "Data", .isDirectory = true};
    EXPECT_EQ(ordinary.id(), "Data");
}

}  // namespace
}  // namespace lumorra::protocol
