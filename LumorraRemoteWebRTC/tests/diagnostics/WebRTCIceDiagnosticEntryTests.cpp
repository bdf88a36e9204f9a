/*
 * Pins down the text form of a journal entry in both directions: line() must give one exact
 * compact JSON line, and decodeLine() must give back an equal entry or throw. A sample entry is
 * the starting point, with single fields changed where a case needs it. The last test feeds whole
 * journal text to decodeJournalLines, which passes over bad lines where decodeLine would throw.
 */
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::webrtc {
namespace {

WebRTCIceDiagnosticEntry entry() {
    // The times end in .25 and .5, which a double holds exactly, so the comparison after a round
    // trip can be exact.
    return {.timestamp = 1700000000.25,
            .uptime = 5123.5,
            .peer = "controller",
            .generation = "0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A",
            .record = {.kind = "connection", .fields = {{"state", "connected"}, {"rttMs", "12.0"}}}};
}

TEST(WebRTCIceDiagnosticEntry, WritesOneCompactLineThatReadsBack) {
    const WebRTCIceDiagnosticEntry original = entry();
    const std::string line = original.line();
    // Keys come out in alphabetical order at both levels, not in the order of the struct, and
    // rttMs stays a quoted string. The closing line feed is part of line(), and decodeLine accepts
    // it.
    EXPECT_EQ(line,
              R"({"generation":"0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A","peer":"controller",)"
              R"("record":{"fields":{"rttMs":"12.0","state":"connected"},"kind":"connection"},)"
              R"("timestamp":1700000000.25,"uptime":5123.5})"
              "\n");
    EXPECT_EQ(WebRTCIceDiagnosticEntry::decodeLine(line), original);
}

TEST(WebRTCIceDiagnosticEntry, LineTable) {
    // A line without "uptime" reads back without one; keys it does not know are ignored.
    const auto bare = WebRTCIceDiagnosticEntry::decodeLine(
        R"({"timestamp":1,"peer":"p","generation":"g","record":{"kind":"k","fields":{}},"extra":[1]})");
    EXPECT_EQ(bare, (WebRTCIceDiagnosticEntry{.timestamp = 1, .uptime = std::nullopt, .peer = "p", .generation = "g",
                                              .record = {.kind = "k", .fields = {}}}));
    WebRTCIceDiagnosticEntry withoutUptime = entry();
    withoutUptime.uptime.reset();
    // The key is left out altogether, not written as null. No other text in the sample contains
    // the word, so one search is enough.
    EXPECT_EQ(withoutUptime.line().find("uptime"), std::string::npos);
    EXPECT_EQ(WebRTCIceDiagnosticEntry::decodeLine(withoutUptime.line()), withoutUptime);

    // "/" is escaped on the way out and unescaped on the way in.
    WebRTCIceDiagnosticEntry slashed = entry();
    slashed.record.fields = {{"path", "a/b"}};
    EXPECT_NE(slashed.line().find(R"("path":"a\/b")"), std::string::npos);
    EXPECT_EQ(WebRTCIceDiagnosticEntry::decodeLine(slashed.line()).record.fields.at("path"), "a/b");

    // A timestamp or uptime that is no number has no line.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        WebRTCIceDiagnosticEntry badTimestamp = entry();
        badTimestamp.timestamp = bad;
        EXPECT_THROW(badTimestamp.line(), core::JsonWriteError);
        WebRTCIceDiagnosticEntry badUptime = entry();
        // Negating infinity covers the negative one as well; a negated NaN is still NaN.
        badUptime.uptime = -bad;
        EXPECT_THROW(badUptime.line(), core::JsonWriteError);
    }
}

TEST(WebRTCIceDiagnosticEntry, LinesThatDoNotDecode) {
    // Field values must be strings, so 12 and null are refused. Uptime may be absent, but not of
    // the wrong type. A repeated key fails even though either value alone would do, and so does a
    // second JSON value after a complete one.
    const char* lines[] = {
        R"({"timestamp":1,"peer":"p","generation":"g","record":{"kind":"k","fields":{"rttMs":12}}})",
        R"({"timestamp":1,"peer":"p","generation":"g","record":{"kind":"k","fields":{"a":null}}})",
        R"({"timestamp":1,"peer":"p","generation":"g","record":{"kind":"k"}})",
        R"({"timestamp":1,"peer":"p","generation":"g","record":{"fields":{}}})",
        R"({"timestamp":"1","peer":"p","generation":"g","record":{"kind":"k","fields":{}}})",
        R"({"timestamp":1,"uptime":"2","peer":"p","generation":"g","record":{"kind":"k","fields":{}}})",
        R"({"peer":"p","generation":"g","record":{"kind":"k","fields":{}}})",
        R"({"timestamp":1,"generation":"g","record":{"kind":"k","fields":{}}})",
        R"({"timestamp":1,"peer":"p","record":{"kind":"k","fields":{}}})",
        R"({"timestamp":1,"peer":"p","generation":"g"})",
        R"({"timestamp":1,"timestamp":2,"peer":"p","generation":"g","record":{"kind":"k","fields":{}}})",
        R"({"timestamp":1,"peer":"p","generation":"g","record":{"kind":"k","fields":{}}} {})",
        R"([1])",
        "",
    };
    for (const char* line : lines) EXPECT_THROW(WebRTCIceDiagnosticEntry::decodeLine(line), core::Error) << line;
}

TEST(WebRTCIceDiagnosticEntry, JournalReadersSkipWhatDoesNotDecode) {
    WebRTCIceDiagnosticEntry second = entry();
    second.peer = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const std::string garbled = R"({"timestamp":1,"peer":"p","generation":"g","rec)";
    // A blank line, a good entry, a cut-off entry, a blank line, a good entry, then a tail with no
    // line feed, as a writer stopped halfway would leave it. Only the two good ones come back, in
    // file order.
    const std::string file = "\n" + entry().line() + garbled + "\n\n" + second.line() + R"({"timestamp":)";
    EXPECT_EQ(decodeJournalLines(file), (std::vector{entry(), second}));
    // Repeated lines are not merged: the same line twice gives two entries.
    EXPECT_EQ(decodeJournalLines(core::asBytes(entry().line() + entry().line())), (std::vector{entry(), entry()}));
    EXPECT_TRUE(decodeJournalLines("").empty());
    EXPECT_TRUE(decodeJournalLines("\n\n").empty());
}

}  // namespace
}  // namespace lumorra::webrtc
