/*
 * Table-driven checks of the text parsers behind the tunnel code: ports, lsof output, loopback
 * addresses and loopback base URLs. The functions are called directly on literals, so no process
 * or socket takes part. Where a table is used, the input is streamed into the failure message,
 * which is how a broken row is found.
 */
#include "LumorraMacKit/tunnel/TunnelNetworkParsing.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

namespace parsing = TunnelNetworkParsing;
using parsing::ListenerRecord;

TEST(TunnelNetworkParsing, ValidPortTakesOneSignAndNothingElse) {
    // Valid ports run from 1 to 65535. Leading zeros do not change the value, so 0080 gives 80,
    // and the long row of nines has to come back empty instead of wrapping into range.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"80", 80},     {"+80", 80},          {"1", 1},           {"65535", 65535},   {"0080", 80},
        {"0", {}},      {"65536", {}},        {"-80", {}},        {" 80", {}},        {"80 ", {}},
        {"", {}},       {"+", {}},            {"++80", {}},       {"+-80", {}},       {"8O", {}},
        {"99999999999999999999999", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parsing::validPort(text), expected) << text;
}

TEST(TunnelNetworkParsing, LsofRecordsFollowTheirProcessLines) {
    // A p line opens a record, and the u and n lines after it fill that record until the next p
    // line. The f7 line and the blank line add nothing. When the value after p or u is not a
    // number, the record stays and only that field is empty.
    const std::string output =
        "u501\nnstray\n"            // before any process: ignored
        "p123\nu501\nf7\nn127.0.0.1:8080\nn[::1]:8080\n"
        "\n"
        "pabc\nu\nn*:8080\n"        // no pid, no uid
        "p9\nux\n";
    const std::vector<ListenerRecord> expected = {
        {123, 501u, {"127.0.0.1:8080", "[::1]:8080"}},
        {std::nullopt, std::nullopt, {"*:8080"}},
        {9, std::nullopt, {}},
    };
    EXPECT_EQ(parsing::parseLsofListeners(output), expected);
    EXPECT_TRUE(parsing::parseLsofListeners("").empty());
    EXPECT_TRUE(parsing::parseLsofListeners("u501\nn*:1\n").empty());
}

TEST(TunnelNetworkParsing, LoopbackIPv4IsFourShortDecimalPartsFrom127) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},   {"127.255.000.9", true}, {"127.1", false},     {"0127.0.0.1", false},
        {"127.0.0.256", false}, {"10.0.0.1", false},    {"127.0.0.", false},  {"127..0.1", false},
        {"127.0.0.1.1", false}, {"127.0.0.+1", false},  {"", false},          {"localhost", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parsing::isLoopbackIPv4(text), expected) << text;
}

TEST(TunnelNetworkParsing, LoopbackBaseURLHasOnlySchemeHostAndPort) {
    // One trailing slash is allowed. The host is compared whole and without regard to case, so
    // 127.0.0.1.example.test is refused despite its beginning.
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost:11434", true},
        {"http://[::1]:8080/", true},
        {"http://127.0.0.1", true},
        {"http://LOCALHOST:1", true},
        {"https://127.0.0.1", false},
        {"HTTP://127.0.0.1", false},  // the scheme as written
        {"http://127.0.0.1/v1", false},
        {"http://127.0.0.1/?x=1", false},
        {"http://127.0.0.1/#top", false},
        {"http://user@127.0.0.1", false},
        {"http://user:pw@127.0.0.1", false},
        {"http://192.168.1.2", false},
        {"http://127.0.0.1.example.test", false},
        {"http://", false},
        {"127.0.0.1:8080", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parsing::isLoopbackHTTPBaseURL(text), expected) << text;
}

}  // namespace
}  // namespace lumorra::mackit
