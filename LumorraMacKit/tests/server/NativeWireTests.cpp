#include "LumorraMacKit/server/NativeWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lumorra::mackit::NativeJSON;
using lumorra::mackit::NativeRequest;
using lumorra::mackit::NativeWire;
using Object = NativeJSON::Object;

namespace {

// A request line of exactly `size` bytes: the method name fills it up.
std::string requestOfSize(std::size_t size) {
    const std::string head = R"({"id":1,"method":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'm') + tail;
}

}  // namespace

TEST(NativeWireDecodeRequest, AcceptsOnlyIntegralIdsBelowTwoToThe53) {
    const struct {
        std::string_view id;
        std::optional<std::int64_t> decoded;
    } cases[] = {
        {"1", 1},
        {"1.0", 1},
        {"1e0", 1},
        {"0", 0},
        {"-3", -3},
        {"9007199254740991", 9007199254740991},
        {"-9007199254740991", -9007199254740991},
        {"9007199254740992", std::nullopt},
        {"1.5", std::nullopt},
        {R"("7")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"1e400", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto request = NativeWire::decodeRequest(R"({"method":"x","id":)" + std::string(c.id) + "}");
        EXPECT_EQ(request ? std::optional(request->id) : std::nullopt, c.decoded) << c.id;
    }
}

TEST(NativeWireDecodeRequest, ChecksMethodParamsAndTheTerminalKeySet) {
    const NativeJSON empty(Object{});
    const struct {
        std::string_view line;
        std::optional<NativeRequest> decoded;
    } cases[] = {
        {R"({"id":1,"method":"x"})", NativeRequest{1, "x", empty}},
        {R"({"id":1,"method":"x","params":{"a":[1,"b"]}})",
         NativeRequest{1, "x", NativeJSON(Object{{"a", NativeJSON::Array{1, "b"}}})}},
        {R"({"id":1,"method":"x","params":{},"extra":true})", NativeRequest{1, "x", empty}},
        {R"({"id":1,"method":"x","params":null})", std::nullopt},
        {R"({"id":1,"method":"x","params":[]})", std::nullopt},
        {R"({"id":1,"method":"x","params":3})", std::nullopt},
        {R"({"id":1,"method":"x","params":"{}"})", std::nullopt},
        {R"({"id":1,"method":""})", std::nullopt},
        {R"({"id":1,"method":7})", std::nullopt},
        {R"({"id":1})", std::nullopt},
        {R"({"method":"x"})", std::nullopt},
        {R"([{"id":1,"method":"x"}])", std::nullopt},
        {R"({"id":1,"method":"terminal.host.osIdentity","params":{}})",
         NativeRequest{1, "terminal.host.osIdentity", empty}},
        {R"({"id":1,"method":"terminal.host.osIdentity","params":{},"extra":1})", std::nullopt},
        {R"({"id":1,"method":"terminal.host.osIdentity"})", std::nullopt},
        {R"({"id":1,"method":"terminal.x","params":null})", std::nullopt},
        {R"({"id":1,"method":"terminalx","extra":1})", NativeRequest{1, "terminalx", empty}},
        {R"({"id":1,"id":2,"method":"x"})", std::nullopt},
        {R"({"id":1,"method":"x","params":{"a":1,"a":2}})", std::nullopt},
        {R"({"id":1,"method":"x","params":{"a":[{"b":1,"b":1}]}})", std::nullopt},
        {"{\"id\":1,\"method\":\"x\",\"params\":{\"\xC3\xA9\":1,\"e\xCC\x81\":2}}", std::nullopt},
        {"{\"id\":1,\"method\":\"\xFF\"}", std::nullopt},
        {R"({"id":1,"method":"x"} {})", std::nullopt},
        {"", std::nullopt},
        {" \t", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeWire::decodeRequest(c.line), c.decoded) << c.line;
}

TEST(NativeWireDecodeRequest, CountsTheBytesOfTheLine) {
    EXPECT_TRUE(NativeWire::decodeRequest(requestOfSize(65536)));
    EXPECT_FALSE(NativeWire::decodeRequest(requestOfSize(65537)));
    const std::string line = requestOfSize(100);
    EXPECT_EQ(NativeWire::decodeRequest(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())),
              NativeWire::decodeRequest(line));
}

TEST(NativeWireLines, EnvelopesAreWrittenWithSortedKeysAndPlainSlashes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const NativeJSON nested(Object{{"z", 1}, {"a", NativeJSON::Array{Object{{"y", "a/b"}, {"b", nullptr}}}}});
    const struct {
        std::string line, expected;
    } cases[] = {
        {NativeWire::result(7, nested), R"({"id":7,"result":{"a":[{"b":null,"y":"a/b"}],"z":1}})"
                                        "\n"},
        {NativeWire::result(0, true), "{\"id\":0,\"result\":true}\n"},
        {NativeWire::result(-9007199254740991, "a/b"), "{\"id\":-9007199254740991,\"result\":\"a/b\"}\n"},
        {NativeWire::result(3, 2.5), "{\"id\":3,\"result\":2.5}\n"},
        {NativeWire::error(-4, "native_method_unknown"), "{\"error\":\"native_method_unknown\",\"id\":-4}\n"},
        {NativeWire::event("notification.response", Object{{"id", "x"}}),
         "{\"data\":{\"id\":\"x\"},\"event\":\"notification.response\"}\n"},
        {NativeWire::result(5, NativeJSON::Array{1, nan}), "{\"error\":\"native_encode_failed\",\"id\":5}\n"},
        {NativeWire::result(-2, std::numeric_limits<double>::infinity()),
         "{\"error\":\"native_encode_failed\",\"id\":-2}\n"},
        {NativeWire::result(6, "\xFF"), "{\"error\":\"native_encode_failed\",\"id\":6}\n"},
        {NativeWire::event("e", Object{{"n", nan}}), "{\"error\":\"native_encode_failed\"}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}
