/*
 * Checks the byte form of stream messages: one kind byte, then raw payload or a JSON control.
 * control() and data() build such bytes by hand, so decoding is tested on literal input and not on
 * the encoder's own output. Decoding rows compare the whole message or, through faultOf(), the
 * kind of error; encoding rows compare the exact JSON and then decode it again. The size limits
 * count what follows the kind byte.
 */
#include "LumorraNetwork/peer/NetworkStreamCodec.h"

#include "LumorraNetwork/peer/NetworkStreamError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Control = NetworkStreamControl;
using Fault = NetworkStreamFault;

Bytes control(std::string_view json) {
    // The braces make a vector of one element, the kind byte; parentheses would read the constant
    // as a length.
    Bytes bytes{NetworkStreamCodec::controlKind};
    bytes.insert(bytes.end(), json.begin(), json.end());
    return bytes;
}
Bytes data(std::size_t size) {
    Bytes bytes(size + 1, 0xAB);
    bytes[0] = NetworkStreamCodec::dataKind;
    return bytes;
}
std::string bodyOf(const Bytes& message) { return std::string(message.begin() + 1, message.end()); }

// The decoding error, or nullopt when the bytes decode.
std::optional<Fault> faultOf(const Bytes& bytes) {
    try {
        // The codec's own error type is turned into a result; another exception leaves the
        // function and fails the calling test.
        NetworkStreamCodec::decode(bytes);
    } catch (const NetworkStreamError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(NetworkStreamCodec, DecodesDataAndEveryControl) {
    EXPECT_EQ(NetworkStreamCodec::decode(Bytes{0x01}), NetworkStreamMessage{Bytes{}});
    EXPECT_EQ(NetworkStreamCodec::decode(data(65'536)), NetworkStreamMessage{Bytes(65'536, 0xAB)});
    struct Row {
        std::string json;
        Control expected;
    };
    // The rows also show what decoding tolerates: keys in another order, empty initiator texts, a
    // v other than the 1 that encoding writes, and extra keys.
    const std::vector<Row> rows = {
        {R"({"t":"open","service":"device","initiator":{"kind":"cli","label":""},"via":[]})",
         {Control::Open{{"device", "cli", "", {}}}}},
        {R"({"initiator":{"kind":"","label":"Term"},"service":"x","t":"open","v":7,"via":["a","b"]})",
         {Control::Open{{"x", "", "Term", {"a", "b"}}}}},
        {R"({"t":"opened","path":"tailnet"})", {Control::Opened{NetworkPath::tailnet}}},
        {R"({"t":"refused","error":"access_off"})", {Control::Refused{"access_off"}}},
        {R"({"t":"error","code":"malformed","extra":1})", {Control::Error{"malformed"}}},
        {R"({"t":"fin","v":2,"code":5})", {Control::Fin{}}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NetworkStreamCodec::decode(control(row.json)), NetworkStreamMessage{row.expected}) << row.json;
    }
}

TEST(NetworkStreamCodec, RefusesWhatIsNotAMessage) {
    // The text around the filler is 24 + 2 = 26 bytes, so the JSON comes to 16,385, one byte past
    // the control limit. The assertion below guards that sum.
    const std::string big = R"({"t":"refused","error":")" + std::string(16'385 - 26, 'e') + R"("})";
    ASSERT_EQ(big.size(), 16'385u);
    struct Row {
        Bytes bytes;
        Fault expected;
    };
    // A string t that names no control, such as "FIN" in capitals, is unknownControl. A missing or
    // non-string t is malformed, like a known control with a field missing or mistyped, or with an
    // empty service, error or code. The last row uses escapes and not a raw string because it
    // needs the byte 0xFF, which is never valid in UTF-8.
    const std::vector<Row> rows = {
        {{}, Fault::malformed},
        {{0x02}, Fault::malformed},
        {{0x00, 1}, Fault::malformed},
        {{0x03}, Fault::malformed},
        {data(65'537), Fault::tooLarge},
        {control(big), Fault::tooLarge},
        {control(R"({"t":"open","service":"","initiator":{"kind":"a","label":"b"},"via":[]})"), Fault::malformed},
        {control(R"({"t":"open","service":"s","initiator":{"kind":"a","label":"b"},"via":["x",1]})"), Fault::malformed},
        {control(R"({"t":"open","service":"s","initiator":{"kind":"a"},"via":[]})"), Fault::malformed},
        {control(R"({"t":"open","service":"s","initiator":{"kind":"a","label":null},"via":[]})"), Fault::malformed},
        {control(R"({"t":"open","service":"s","initiator":"a","via":[]})"), Fault::malformed},
        {control(R"({"t":"open","service":"s","initiator":{"kind":"a","label":"b"}})"), Fault::malformed},
        {control(R"({"t":"opened","path":"LAN"})"), Fault::malformed},
        {control(R"({"t":"opened"})"), Fault::malformed},
        {control(R"({"t":"refused","error":""})"), Fault::malformed},
        {control(R"({"t":"error","code":5})"), Fault::malformed},
        {control(R"({"t":"error","code":""})"), Fault::malformed},
        {control(R"({"t":"close"})"), Fault::unknownControl},
        {control(R"({"t":"FIN"})"), Fault::unknownControl},
        {control(R"({"t":1})"), Fault::malformed},
        {control(R"({"code":"x"})"), Fault::malformed},
        {control(R"(["t","fin"])"), Fault::malformed},
        {control(R"({"t":"fin","t":"fin"})"), Fault::malformed},
        {control(R"({"t":"fin"} x)"), Fault::malformed},
        {control("{\"t\":\"fin\",\"x\":\"\xff\"}"), Fault::malformed},
    };
    // bodyOf() skips one byte, so the empty message is swapped for a single zero byte in the
    // failure text.
    for (const Row& row : rows) EXPECT_EQ(faultOf(row.bytes), row.expected) << bodyOf(row.bytes.empty() ? Bytes{0} : row.bytes);
}

TEST(NetworkStreamCodec, EncodesCompactSortedControls) {
    struct Row {
        Control control;
        std::string json;
    };
    // The expected JSON has no spaces, its keys are in alphabetical order and a slash inside a
    // string is written as \/; v appears in open alone.
    const std::vector<Row> rows = {
        {{Control::Open{{"device", "cli", "My Term", {"a/b"}}}},
         R"({"initiator":{"kind":"cli","label":"My Term"},"service":"device","t":"open","v":1,"via":["a\/b"]})"},
        {{Control::Opened{NetworkPath::lan}}, R"({"path":"lan","t":"opened"})"},
        {{Control::Refused{"access_off"}}, R"({"error":"access_off","t":"refused"})"},
        {{Control::Error{"x"}}, R"({"code":"x","t":"error"})"},
    };
    for (const Row& row : rows) {
        const Bytes encoded = NetworkStreamCodec::encode({row.control});
        EXPECT_EQ(encoded.at(0), NetworkStreamCodec::controlKind);
        EXPECT_EQ(bodyOf(encoded), row.json);
        EXPECT_EQ(NetworkStreamCodec::decode(encoded), NetworkStreamMessage{row.control});
    }
    const Bytes fin = NetworkStreamCodec::encode({Control{Control::Fin{}}});
    EXPECT_EQ(fin.size(), 12u);
    EXPECT_EQ(bodyOf(fin), R"({"t":"fin"})");
}

TEST(NetworkStreamCodec, EncodingRefusesOversizeMessages) {
    EXPECT_EQ(NetworkStreamCodec::encode({Bytes(65'536, 1)}).size(), 65'537u);
    EXPECT_THROW(NetworkStreamCodec::encode({Bytes(65'537, 1)}), NetworkStreamError);
    // 26 bytes of JSON around the error text.
    EXPECT_EQ(NetworkStreamCodec::encode({Control{Control::Refused{std::string(16'384 - 26, 'e')}}}).size(), 16'385u);
    try {
        // One more e makes 16,385 bytes of JSON. EXPECT_THROW would check the type of the error
        // but not its kind, hence the handler.
        NetworkStreamCodec::encode({Control{Control::Refused{std::string(16'384 - 25, 'e')}}});
        // Without this, an encode that returns would pass unnoticed, as the check in the handler
        // would not run.
        ADD_FAILURE() << "encoded";
    } catch (const NetworkStreamError& error) {
        EXPECT_EQ(error.kind(), Fault::tooLarge);
    }
}

TEST(NetworkStreamCodec, ChunksCutAnyBufferIntoDataMessages) {
    const auto sizes = [](std::size_t total) {
        std::vector<std::size_t> out;
        for (const Bytes& message : NetworkStreamCodec::chunks(Bytes(total, 3))) {
            EXPECT_EQ(message.at(0), NetworkStreamCodec::dataKind);
            out.push_back(message.size() - 1);
        }
        return out;
    };
    EXPECT_EQ(sizes(0), std::vector<std::size_t>{});
    EXPECT_EQ(sizes(1), std::vector<std::size_t>{1});
    EXPECT_EQ(sizes(65'536), std::vector<std::size_t>{65'536});
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(sizes(65'537), (std::vector<std::size_t>{65'536, 1}));
    // Three full messages take 196,608 bytes, which leaves 3,392.
    EXPECT_EQ(sizes(200'000), (std::vector<std::size_t>{65'536, 65'536, 65'536, 3'392}));

    Bytes counting(70'000);
    // Neighbouring bytes differ, so a chunk cut, ordered or joined wrongly shows up, which the
    // constant fill above could not reveal. 70,000 bytes make two messages, of 65,536 and 4,464.
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 7);
    Bytes joined;
    for (const Bytes& message : NetworkStreamCodec::chunks(counting)) joined.insert(joined.end(), message.begin() + 1, message.end());
    EXPECT_EQ(joined, counting);
}

}  // namespace
}  // namespace lumorra::network
