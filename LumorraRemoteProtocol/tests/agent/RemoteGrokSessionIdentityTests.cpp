/*
 * Checks how a JSON list of running sessions is read into pairs of session id and pid, and how the
 * session on a terminal is found from those pairs. Reading works on two levels: a broken file
 * gives nothing at all, while a bad entry in a sound list is merely skipped. The lookup then takes
 * the pids found on a tty and answers only when their records name a single session. The lookup
 * test builds its records by hand, so it does not depend on the reader.
 */
#include "LumorraRemoteProtocol/agent/RemoteGrokSessionIdentity.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Grok = RemoteGrokSessionIdentity;
using Record = Grok::Record;
using Records = std::vector<Record>;

Records read(std::string_view json) { return Grok::records(testing::bytes(json)); }

// One element that is not an object discards the whole list, including the sound entry before it.
// A valid empty list gives the same empty result as a broken file.
TEST(RemoteGrokSessionIdentity, FilesThatAreNotAListOfObjectsGiveNoRecords) {
    for (std::string_view json : {
             "", "{\"session_id\":\"s\",\"pid\":1}", "[{\"session_id\":\"s\",\"pid\":1},2]", "[{\"sessionId\":\"s\",\"pid\":1}",
             "[{\"sessionId\":\"s\",\"pid\":1,\"pid\":2}]",  // a repeated key is not strict JSON
             "\"[]\"", "null"}) {
        EXPECT_EQ(read(json), Records{}) << json;
    }
    EXPECT_EQ(read("[]"), Records{});
}

// The key session_id goes first, and sessionId steps in when the first holds something other than
// text. Trimming also removes the ideographic space U+3000. The comparison with "new" comes after
// trimming and respects case, so "New" remains a valid id.
TEST(RemoteGrokSessionIdentity, SessionIdsAreTextsTrimmedAndNotNew) {
    const struct {
        std::string_view entry;
        std::optional<std::string> id;
    } cases[] = {
        {R"("session_id":"a","sessionId":"b")", "a"},
        {R"("session_id":7,"sessionId":"b")", "b"},  // a number falls back to the other key
        {R"("session_id":null,"sessionId":"b")", "b"},
        {R"("sessionId":" \n\u3000c\t ")", "c"},
        {R"("sessionId":"new")", std::nullopt},
        {R"("sessionId":" new ")", std::nullopt},
        {R"("sessionId":"New")", "New"},
        {R"("sessionId":" \r\n ")", std::nullopt},
        {R"("sessionId":["x"])", std::nullopt},
        {R"("session":"x")", std::nullopt},
    };
    for (const auto& c : cases) {
        // The pid is valid in each row, so a missing record can only be due to the id.
        const Records records = read("[{" + std::string(c.entry) + ",\"pid\":5}]");
        EXPECT_EQ(records, (c.id ? Records{{*c.id, 5}} : Records{})) << c.entry;
    }
}

// JSON numbers lose their fraction before the range check: 12.9 becomes 12, and 0.5 becomes 0 and
// is refused. Texts are stricter and allow an optional sign followed by digits only. Both forms
// must lie between 1 and 2147483647.
TEST(RemoteGrokSessionIdentity, PidsAreNumbersOrSignedDecimalTextsOfAtLeastOne) {
    const struct {
        std::string_view pid;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"12", 12},           {"12.9", 12},         {"1e2", 100},       {"\"0012\"", 12},
        {"\"+7\"", 7},        {"2147483647", 2147483647},               {"\"2147483647\"", 2147483647},
        {"0", std::nullopt},  {"-3", std::nullopt}, {"0.5", std::nullopt}, {"\"-3\"", std::nullopt},
        {"2147483648", std::nullopt},             {"\"2147483648\"", std::nullopt},
        {"1e300", std::nullopt},                  {"18446744073709551615", std::nullopt},
        {"\"+-3\"", std::nullopt}, {"\"+\"", std::nullopt},  {"\"\"", std::nullopt}, {"\" 12\"", std::nullopt},
        {"\"12a\"", std::nullopt}, {"\"1.5\"", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        const Records records = read("[{\"sessionId\":\"s\",\"pid\":" + std::string(c.pid) + "}]");
        EXPECT_EQ(records, (c.value ? Records{{"s", *c.value}} : Records{})) << c.pid;
    }
    EXPECT_EQ(read(R"([{"sessionId":"s"}])"), Records{});
}

// The number 4 and the text "4" are the same pid, so "b" loses to "a".
TEST(RemoteGrokSessionIdentity, FirstRecordOfAPidWinsAndOnly128EntriesCount) {
    EXPECT_EQ(read(R"([{"sessionId":"new","pid":4},{"sessionId":"a","pid":4},{"sessionId":"b","pid":"4"},
                       {"sessionId":"c","pid":5}])"),
              (Records{{"a", 4}, {"c", 5}}));  // an entry skipped for its id takes no pid

    std::string json = "[";
    // Session and pid share the number i, so the last record shows exactly where reading stopped.
    for (int i = 1; i <= 129; ++i) json += "{\"sessionId\":\"s" + std::to_string(i) + "\",\"pid\":" + std::to_string(i) + "},";
    // Overwrites the comma after the last entry, since a trailing comma would make the list
    // invalid JSON and give no records.
    json.back() = ']';
    const Records records = read(json);
    ASSERT_EQ(records.size(), 128u);
    EXPECT_EQ(records.back(), (Record{"s128", 128}));
}

// Sessions are compared, not records: pids 10 and 11 both lead to "a" and agree, while 10 and 12
// give "a" and "b", so there is no answer. The tty must be a path under /dev/, with surrounding
// white space allowed.
TEST(RemoteGrokSessionIdentity, SessionOnTheFocusedTtyMustBeTheOnlyOne) {
    // Contains entries the reader would have dropped, such as "new", an empty id and pid -1,
    // because the lookup has to filter them itself.
    const Records records = {{"a", 10}, {"a", 11}, {"b", 12}, {"new", 13}, {"", 14}, {"c", -1}};
    const struct {
        std::optional<std::string> tty;
        std::vector<std::int32_t> pids;
        std::optional<std::string> id;
    } cases[] = {
        {"/dev/ttys001", {10}, "a"},
        {" /dev/ttys001\n", {10, 11}, "a"},  // two records, one session
        {"/dev/ttys001", {10, 12}, std::nullopt},
        {"/dev/ttys001", {11, 13, 14}, "a"},  // "new" and empty ids are not sessions
        {"/dev/ttys001", {13, 14}, std::nullopt},
        {"/dev/ttys001", {99}, std::nullopt},
        {"/dev/ttys001", {0, -1}, std::nullopt},  // no positive pid
        {"/dev/ttys001", {}, std::nullopt},
        {"ttys001", {10}, std::nullopt},
        {"/tmp/ttys001", {10}, std::nullopt},
        {std::nullopt, {10}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Grok::sessionId(c.tty, records, c.pids), c.id) << c.tty.value_or("<none>");
}

}  // namespace
}  // namespace lumorra::protocol
