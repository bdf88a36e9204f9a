#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using Codec = RemoteFileFrameCodec;
using Message = RemoteFileMessage;
using Kind = RemoteFileMessage::Kind;
using Bytes = std::vector<std::uint8_t>;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

constexpr const char* kIdText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr const char* kTaskText = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
const core::Uuid kId = *core::Uuid::fromText(kIdText);
const core::Uuid kTask = *core::Uuid::fromText(kTaskText);
const std::string kDigest(64, 'e');

using lumorra::protocol::testing::wireOutcome;

Message decodeMessage(const Bytes& frame) { return std::get<Message>(Codec::decode(frame).value); }

Message decodeBody(const std::string& body) {
    Bytes frame{0x01};
    frame.insert(frame.end(), body.begin(), body.end());
    return decodeMessage(frame);
}

// The decoded kind's "type" text ("ignored" for Ignored), or the error as in `wireOutcome`.
std::string reading(const json& body) {
    std::string result;
    const std::string error = wireOutcome([&] {
        const Message message = decodeBody(body.dump());
        result = std::string(toWireText(message.kind()).value_or("ignored"));
    });
    return error == "ok" ? result : error;
}

std::string writing(const Message& message) { return wireOutcome([&] { Codec::encode(message); }); }

Message readBack(const Message& message) { return decodeMessage(Codec::encode(message)); }

std::string encodedText(const Message& message) {
    const Bytes frame = Codec::encode(message);
    EXPECT_EQ(frame.at(0), 0x01);
    return {frame.begin() + 1, frame.end()};
}

Strings names(std::size_t count, const std::string& name = "n") { return Strings(count, name); }
Strings absolutePaths(std::size_t count) { return Strings(count, "/a"); }

RemoteFileEntry entry(std::string name, std::optional<std::string> target = std::nullopt) {
    RemoteFileEntry e{.name = std::move(name), .isDirectory = false, .size = 4, .modifiedMs = 5};
    if (target) {
        e.kind = RemoteFileRootKind::volume();
        e.target = std::move(target);
    }
    return e;
}

RemoteFilePut put(Strings rel) {
    return RemoteFilePut{kId, kTask, "/Users/ann", std::move(rel), false, 3, -5, RemoteFileConflictStrategy::overwrite};
}

RemoteFileTaskEnd taskEnd(std::string name = "Photos", std::int64_t ok = 2) {
    return RemoteFileTaskEnd{kTask, RemoteFileHostDirection::fromHost, ok, 1, std::move(name), 3, "/Users/ann"};
}

// Bodies: the required keys of a kind, to be varied by a row.
json cancelBody() { return {{"type", "cancel"}, {"id", kIdText}}; }
json putBody() {
    return {{"type", "put"}, {"id", kIdText},          {"task", kTaskText}, {"rel", {"a"}},
            {"dir", false},  {"size", 1},              {"modifiedMs", 0}};
}
json taskEndBody() {
    return {{"type", "taskEnd"}, {"task", kTaskText}, {"direction", "toHost"}, {"ok", 0},
            {"failed", 0},       {"name", ""},        {"count", 0},            {"dir", ""}};
}
json lsResultBody(json entries) {
    return {{"type", "lsResult"}, {"requestId", kIdText}, {"path", "/"}, {"entries", std::move(entries)},
            {"offset", 0},        {"total", 0}};
}
json entryJson(std::string name) { return {{"name", std::move(name)}, {"dir", false}, {"size", 0}, {"modifiedMs", 0}}; }
json with(json body, const std::string& key, json value) {
    body[key] = std::move(value);
    return body;
}
json without(json body, const std::string& key) {
    body.erase(key);
    return body;
}

// One sample of every kind that can be written, in declaration order.
std::vector<Message> samples() {
    return {
        {Message::Offer{kId, "report.pdf", 2'147'483'648, kDigest}},
        {Message::Accept{kId, std::numeric_limits<std::uint64_t>::max()}},
        {Message::Reject{kId, RemoteFileTransferFailure::diskFull()}},
        {Message::Done{kId, "report (2).pdf"}},
        {Message::Failed{kId, RemoteFileTransferFailure::hashMismatch()}},
        {Message::Cancel{kId}},
        {Message::List{kId, RemoteFileRoot::documents(), {}}},
        {Message::Listing{kId, RemoteFileListing{RemoteFileRoot("elsewhere"), {"a", "b"}, {entry("x"), entry("y", "/y")}, true}}},
        {Message::ListFailed{kId, RemoteFileTransferFailure::forbidden()}},
        {Message::Fetch{kId, RemoteFileRoot::desktop(), {"a", "b.txt"}}},
        {Message::Reveal{kId}},
        {Message::Ls{kId, "", 2'147'483'647}},
        {Message::LsResult{kId, "/Users", {entry("ann", "/Users/ann"), entry("b")}, 400, 2'147'483'647}},
        {Message::Mkdir{kId, "/Users/ann", "New folder"}},
        {Message::Rename{kId, "/Users/ann", "a", "b"}},
        {Message::Delete{kId, {"/a", "/b/c"}}},
        {Message::OpDone{kId, "New folder (2)"}},
        {Message::OpFailed{kId, RemoteFileTransferFailure::busy(), Strings{"a", "b"}}},
        {Message::Exists{kId, "/", {"a"}}},
        {Message::ExistsResult{kId, {}}},
        {Message::Scan{kId, "/Users", 0}},
        {Message::ScanResult{kId, {RemoteFileScanItem{{"a", "b"}, false, 1, 2}}, 1, 1}},
        {Message::Put{put({"a", "b.txt"})}},
        {Message::Get{kId, kTask, "/Users/ann/a.txt"}},
        {Message::Eof{kId, kDigest}},
        {Message::Pause{kId}},
        {Message::Skipped{kId}},
        {Message::TaskEnd{taskEnd()}},
        {Message::Hashing{kId}},
    };
}

TEST(RemoteFileMessageTest, EveryWritableKindReadsBackEqual) {
    const std::vector<Message> all = samples();
    ASSERT_EQ(all.size(), 29u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(static_cast<std::size_t>(all[i].kind()), i);
        EXPECT_EQ(readBack(all[i]), all[i]) << *toWireText(all[i].kind());
    }
    // Without the optional fields too.
    RemoteFilePut noDest = put({"a"});
    noDest.dest = std::nullopt;
    for (const Message& message : {Message{Message::OpDone{kId}}, Message{Message::OpFailed{kId, RemoteFileTransferFailure::busy()}},
                                   Message{Message::Put{noDest}}})
        EXPECT_EQ(readBack(message), message) << *toWireText(message.kind());
}

TEST(RemoteFileMessageTest, RoutingPropertiesFollowTheKind) {
    for (const Message& message : samples()) {
        const Kind kind = message.kind();
        const std::string text(*toWireText(kind));
        EXPECT_EQ(message.isV2Only(), kind >= Kind::ls) << text;
        const bool routed = kind <= Kind::cancel || kind == Kind::fetch || kind == Kind::reveal || kind == Kind::put ||
                            (kind >= Kind::get && kind != Kind::taskEnd);
        EXPECT_EQ(message.transferID(), routed ? std::optional(kId) : std::nullopt) << text;
    }
    EXPECT_FALSE(Message{Message::Ignored{}}.isV2Only());
    EXPECT_EQ(Message{Message::Ignored{}}.transferID(), std::nullopt);
}

TEST(RemoteFileMessageTest, ExactBytesSortKeysAtEveryLevelWithUpperCaseUuidsAndEscapedSlashes) {
    const Message listing{Message::Listing{
        *core::Uuid::fromText("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
        RemoteFileListing{RemoteFileRoot::downloads(), {"a b", "c"}, {entry("x.txt")}, false}}};
    EXPECT_EQ(encodedText(listing),
              R"({"entries":[{"dir":false,"modifiedMs":5,"name":"x.txt","size":4}],"path":["a b","c"],)"
              R"("requestId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","root":"downloads","truncated":false,"type":"listing"})");

    const Message lsResult{Message::LsResult{kId, "/Users", {entry("ann", "/Users/ann")}, 0, 1}};
    EXPECT_EQ(encodedText(lsResult),
              R"({"entries":[{"dir":false,"kind":"volume","modifiedMs":5,"name":"ann","size":4,"target":"\/Users\/ann"}],)"
              R"("offset":0,"path":"\/Users","requestId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","total":1,"type":"lsResult"})");

    EXPECT_EQ(encodedText({Message::Put{put({"a", "b.txt"})}}),
              R"({"conflict":"overwrite","dest":"\/Users\/ann","dir":false,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
              R"("modifiedMs":-5,"rel":["a","b.txt"],"size":3,"task":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","type":"put"})");
    EXPECT_EQ(encodedText({Message::TaskEnd{taskEnd()}}),
              R"({"count":3,"dir":"\/Users\/ann","direction":"fromHost","failed":1,"name":"Photos","ok":2,)"
              R"("task":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","type":"taskEnd"})");
}

TEST(RemoteFileMessageTest, RecordIsTypedBeforeTheKindIsLookedAt) {
    const struct {
        const char* name;
        json body;
        std::string expected;
    } rows[] = {
        {"unknown type", {{"type", "frobnicate"}}, "ignored"},
        {"type differing in case", with(cancelBody(), "type", "Cancel"), "ignored"},
        {"unknown type ignores required keys", {{"type", "Cancel"}}, "ignored"},
        {"mistyped unused key, known kind", with(cancelBody(), "size", "x"), "JsonReadError"},
        {"mistyped unused key, unknown kind", {{"type", "frobnicate"}, {"size", "x"}}, "JsonReadError"},
        {"non-UUID id", with(cancelBody(), "id", "E621E1F8"), "JsonReadError"},
        {"non-UUID unused task", with(cancelBody(), "task", "x"), "JsonReadError"},
        {"lower-case UUID", with(cancelBody(), "id", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "cancel"},
        {"negative size", with(cancelBody(), "size", -1), "JsonReadError"},
        {"negative offset", with(cancelBody(), "offset", -1), "JsonReadError"},
        {"negative total", with(cancelBody(), "total", -1), "JsonReadError"},
        {"fractional size", with(cancelBody(), "size", 1.5), "JsonReadError"},
        {"size above 64 bits", with(cancelBody(), "size", 18446744073709551616.0), "JsonReadError"},
        {"unknown conflict", with(cancelBody(), "conflict", "keepboth"), "JsonReadError"},
        {"unknown direction", with(cancelBody(), "direction", "sideways"), "JsonReadError"},
        {"path neither string nor array", with(cancelBody(), "path", 1), "JsonReadError"},
        {"path array of numbers", with(cancelBody(), "path", {1}), "JsonReadError"},
        {"dir a number", with(cancelBody(), "dir", 1), "JsonReadError"},
        {"entry without name", with(cancelBody(), "entries", {{{"dir", false}}}), "JsonReadError"},
        {"unknown keys", with(cancelBody(), "extra", {{"x", {1, 2}}}), "cancel"},
        {"null counts as absent", with(cancelBody(), "size", nullptr), "cancel"},
        {"cancel without id", {{"type", "cancel"}}, "invalid_wire_value"},
        {"null required id", with(cancelBody(), "id", nullptr), "invalid_wire_value"},
    };
    for (const auto& row : rows) EXPECT_EQ(reading(row.body), row.expected) << row.name;
}

TEST(RemoteFileMessageTest, ReadingRequiresKeysAndTheKindsPathAndDirForms) {
    const json list = {{"type", "list"}, {"requestId", kIdText}, {"root", "downloads"}, {"path", json::array()}};
    const json ls = {{"type", "ls"}, {"requestId", kIdText}, {"path", "/"}, {"offset", 0}};
    const struct {
        const char* name;
        json body;
        std::string expected;
    } rows[] = {
        {"list", list, "list"},
        {"list with a string path", with(list, "path", "/x"), "invalid_wire_value"},
        {"list without root", without(list, "root"), "invalid_wire_value"},
        {"ls", ls, "ls"},
        {"ls with an array path", with(ls, "path", {"a"}), "invalid_wire_value"},
        {"ls without offset", without(ls, "offset"), "invalid_wire_value"},
        {"put", putBody(), "put"},
        {"put with a string dir", with(putBody(), "dir", "x"), "invalid_wire_value"},
        {"put without modifiedMs", without(putBody(), "modifiedMs"), "invalid_wire_value"},
        {"taskEnd", taskEndBody(), "taskEnd"},
        {"taskEnd with a boolean dir", with(taskEndBody(), "dir", true), "invalid_wire_value"},
        {"taskEnd without count", without(taskEndBody(), "count"), "invalid_wire_value"},
        {"taskEnd with ok -1", with(taskEndBody(), "ok", -1), "invalid_wire_value"},
    };
    for (const auto& row : rows) EXPECT_EQ(reading(row.body), row.expected) << row.name;
}

TEST(RemoteFileMessageTest, ReadingAppliesDefaultsAndNormalisesReasons) {
    const Message put = decodeBody(putBody().dump());
    EXPECT_EQ(std::get<Message::Put>(put.value).put.conflict, RemoteFileConflictStrategy::keepBoth);
    EXPECT_EQ(std::get<Message::Put>(put.value).put.dest, std::nullopt);

    const json listing = {{"type", "listing"}, {"requestId", kIdText}, {"root", "downloads"},
                          {"path", json::array()}, {"entries", json::array()}};
    EXPECT_FALSE(std::get<Message::Listing>(decodeBody(listing.dump()).value).listing.truncated);

    const json reject = {{"type", "reject"}, {"id", kIdText}};
    for (const json& body : {reject, with(reject, "reason", "whatever"), with(reject, "reason", "Busy")})
        EXPECT_EQ(std::get<Message::Reject>(decodeBody(body.dump()).value).reason, RemoteFileTransferFailure::ioError())
            << body.dump();
    EXPECT_EQ(std::get<Message::Reject>(decodeBody(with(reject, "reason", "busy").dump()).value).reason,
              RemoteFileTransferFailure::busy());

    const json opFailed = {{"type", "opFailed"}, {"requestId", kIdText}};
    EXPECT_EQ(std::get<Message::OpFailed>(decodeBody(opFailed.dump()).value).reason, RemoteFileTransferFailure::ioError());

    // Written as it stands, read back normalised.
    const Message odd{Message::OpFailed{kId, RemoteFileTransferFailure("whatever"), std::nullopt}};
    EXPECT_NE(encodedText(odd).find(R"("reason":"whatever")"), std::string::npos);
    EXPECT_EQ(readBack(odd), (Message{Message::OpFailed{kId, RemoteFileTransferFailure::ioError(), std::nullopt}}));
}

TEST(RemoteFileMessageTest, SomeChecksApplyInOneDirectionOnly) {
    // A version-1 offer's 2 GiB limit is the sender's.
    const Message bigOffer{Message::Offer{kId, "a", 2'147'483'649, kDigest}};
    EXPECT_EQ(writing(bigOffer), "invalid_wire_value");
    const json offerBody = {{"type", "offer"}, {"id", kIdText}, {"name", "a"}, {"size", 2'147'483'649}, {"sha256", kDigest}};
    EXPECT_EQ(std::get<Message::Offer>(decodeBody(offerBody.dump()).value).size, 2'147'483'649u);

    // Page values: any value from 0 up is written, at most 2^31 - 1 read.
    const Message farLs{Message::Ls{kId, "/", 2'147'483'648}};
    EXPECT_EQ(writing(farLs), "ok");
    EXPECT_EQ(wireOutcome([&] { readBack(farLs); }), "invalid_wire_value");
    const Message bigTotal{Message::ScanResult{kId, {}, 0, std::numeric_limits<std::int64_t>::max()}};
    EXPECT_EQ(writing(bigTotal), "ok");
    EXPECT_EQ(wireOutcome([&] { readBack(bigTotal); }), "invalid_wire_value");
    EXPECT_EQ(writing({Message::Ls{kId, "/", -1}}), "invalid_wire_value");
    for (const Message& far : {Message{Message::Scan{kId, "/", 2'147'483'648}},
                               Message{Message::LsResult{kId, "/", {}, 2'147'483'648, 2'147'483'648}},
                               Message{Message::ScanResult{kId, {}, 2'147'483'648, 2'147'483'648}}}) {
        EXPECT_EQ(writing(far), "ok");
        EXPECT_EQ(wireOutcome([&] { readBack(far); }), "invalid_wire_value");
    }

    // A listing's entry names are the receiver's to check.
    const Message badListing{Message::Listing{kId, RemoteFileListing{RemoteFileRoot::downloads(), {}, {entry("a/b")}, false}}};
    EXPECT_EQ(writing(badListing), "ok");
    EXPECT_EQ(wireOutcome([&] { readBack(badListing); }), "invalid_wire_value");
}

// The same rule on both sides: the message fails to encode, and its wire form fails to decode.
struct BothWaysRow {
    const char* name;
    Message message;
    json body;
    std::string expected;  // "ok" or "invalid_wire_value"
};

TEST(RemoteFileMessageTest, ChecksThatHoldBothWays) {
    const json fetch = {{"type", "fetch"}, {"id", kIdText}, {"root", "downloads"}};
    const json list = {{"type", "list"}, {"requestId", kIdText}, {"root", "downloads"}};
    const json del = {{"type", "delete"}, {"requestId", kIdText}};
    const json exists = {{"type", "exists"}, {"requestId", kIdText}, {"path", "/"}};
    const json existsResult = {{"type", "existsResult"}, {"requestId", kIdText}};
    const json opFailed = {{"type", "opFailed"}, {"requestId", kIdText}, {"reason", "busy"}};
    const json eof = {{"type", "eof"}, {"id", kIdText}};
    const json get = {{"type", "get"}, {"id", kIdText}, {"task", kTaskText}};
    const Strings deep(33, "d");
    const Strings deepest(32, "d");
    const std::string name255(255, 'n');
    const BothWaysRow rows[] = {
        {"fetch with an empty path", {Message::Fetch{kId, RemoteFileRoot::downloads(), {}}}, with(fetch, "path", json::array()), "invalid_wire_value"},
        {"fetch of one component", {Message::Fetch{kId, RemoteFileRoot::downloads(), {"a"}}}, with(fetch, "path", {"a"}), "ok"},
        {"list with an empty path", {Message::List{kId, RemoteFileRoot::downloads(), {}}}, with(list, "path", json::array()), "ok"},
        {"list 32 deep", {Message::List{kId, RemoteFileRoot::downloads(), deepest}}, with(list, "path", deepest), "ok"},
        {"list 33 deep", {Message::List{kId, RemoteFileRoot::downloads(), deep}}, with(list, "path", deep), "invalid_wire_value"},
        {"list with ..", {Message::List{kId, RemoteFileRoot::downloads(), {".."}}}, with(list, "path", {".."}), "invalid_wire_value"},
        {"delete of no paths", {Message::Delete{kId, {}}}, with(del, "paths", json::array()), "invalid_wire_value"},
        {"delete of 400 paths", {Message::Delete{kId, absolutePaths(400)}}, with(del, "paths", absolutePaths(400)), "ok"},
        {"delete of 401 paths", {Message::Delete{kId, absolutePaths(401)}}, with(del, "paths", absolutePaths(401)), "invalid_wire_value"},
        {"delete of the empty path", {Message::Delete{kId, {""}}}, with(del, "paths", {""}), "invalid_wire_value"},
        {"exists of no names", {Message::Exists{kId, "/", {}}}, with(exists, "names", json::array()), "invalid_wire_value"},
        {"exists of 401 names", {Message::Exists{kId, "/", names(401)}}, with(exists, "names", names(401)), "invalid_wire_value"},
        {"existsResult of none", {Message::ExistsResult{kId, {}}}, with(existsResult, "existing", json::array()), "ok"},
        {"existsResult with .", {Message::ExistsResult{kId, {"."}}}, with(existsResult, "existing", {"."}), "invalid_wire_value"},
        {"opFailed with 401 names", {Message::OpFailed{kId, RemoteFileTransferFailure::busy(), names(401)}}, with(opFailed, "failedNames", names(401)), "invalid_wire_value"},
        {"put rel of 64", {Message::Put{put(names(64))}}, with(putBody(), "rel", names(64)), "ok"},
        {"put rel of 65", {Message::Put{put(names(65))}}, with(putBody(), "rel", names(65)), "invalid_wire_value"},
        {"put rel of none", {Message::Put{put({})}}, with(putBody(), "rel", json::array()), "invalid_wire_value"},
        {"put rel with .", {Message::Put{put({"a", "."})}}, with(putBody(), "rel", {"a", "."}), "invalid_wire_value"},
        {"put size 2^62", {Message::Put{[] { auto p = put({"a"}); p.size = 1ull << 62; return p; }()}}, with(putBody(), "size", 1ull << 62), "ok"},
        {"put size above 2^62", {Message::Put{[] { auto p = put({"a"}); p.size = (1ull << 62) + 1; return p; }()}}, with(putBody(), "size", (1ull << 62) + 1), "invalid_wire_value"},
        {"put dest not absolute", {Message::Put{[] { auto p = put({"a"}); p.dest = "tmp"; return p; }()}}, with(putBody(), "dest", "tmp"), "invalid_wire_value"},
        {"lsResult target empty", {Message::LsResult{kId, "/", {entry("a", "")}, 0, 1}}, lsResultBody(json::array({with(entryJson("a"), "target", "")})), "invalid_wire_value"},
        {"lsResult target relative", {Message::LsResult{kId, "/", {entry("a", "x")}, 0, 1}}, lsResultBody(json::array({with(entryJson("a"), "target", "x")})), "invalid_wire_value"},
        {"lsResult entry name of 255", {Message::LsResult{kId, "/", {entry(name255)}, 0, 1}}, lsResultBody(json::array({entryJson(name255)})), "ok"},
        {"lsResult entry name with /", {Message::LsResult{kId, "/", {entry("a/b")}, 0, 1}}, lsResultBody(json::array({entryJson("a/b")})), "invalid_wire_value"},
        {"lsResult with the empty path", {Message::LsResult{kId, "", {}, 0, 0}}, with(lsResultBody(json::array()), "path", ""), "ok"},
        {"taskEnd name of 510 bytes", {Message::TaskEnd{taskEnd(std::string(510, 'n'))}}, with(taskEndBody(), "name", std::string(510, 'n')), "ok"},
        {"taskEnd name of 511 bytes", {Message::TaskEnd{taskEnd(std::string(511, 'n'))}}, with(taskEndBody(), "name", std::string(511, 'n')), "invalid_wire_value"},
        {"taskEnd name with NUL", {Message::TaskEnd{taskEnd(std::string("a\0b", 3))}}, with(taskEndBody(), "name", std::string("a\0b", 3)), "invalid_wire_value"},
        {"taskEnd with the empty name", {Message::TaskEnd{taskEnd("")}}, taskEndBody(), "ok"},
        {"taskEnd with ok -1", {Message::TaskEnd{taskEnd("a", -1)}}, with(taskEndBody(), "ok", -1), "invalid_wire_value"},
        {"eof with an upper-case digest", {Message::Eof{kId, std::string(64, 'E')}}, with(eof, "sha256", std::string(64, 'E')), "invalid_wire_value"},
        {"get of the empty path", {Message::Get{kId, kTask, ""}}, with(get, "path", ""), "invalid_wire_value"},
        {"ls of the empty path", {Message::Ls{kId, "", 0}}, {{"type", "ls"}, {"requestId", kIdText}, {"path", ""}, {"offset", 0}}, "ok"},
    };
    for (const BothWaysRow& row : rows) {
        EXPECT_EQ(writing(row.message), row.expected) << row.name;
        const std::string kindText(*toWireText(row.message.kind()));
        EXPECT_EQ(reading(row.body), row.expected == "ok" ? kindText : row.expected) << row.name;
    }
}

TEST(RemoteFileMessageTest, IgnoredAndTextsWithoutAJsonFormAreNeverWritten) {
    EXPECT_EQ(writing({Message::Ignored{}}), "invalid_wire_value");
    EXPECT_EQ(writing({Message::Reject{kId, RemoteFileTransferFailure("\xFF")}}), "invalid_wire_value");
}

}  // namespace
}  // namespace lumorra::protocol
