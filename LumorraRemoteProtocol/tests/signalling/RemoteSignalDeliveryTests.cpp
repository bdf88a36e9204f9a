/*
 * Checks the helpers that tag description frames with a delivery identifier and read the receipts
 * that come back. RemoteSignalCodec produces a frame, description() puts the identifier into it,
 * and identifier(), receipt(), observation() and kind() each read one aspect of a raw frame. The
 * readers answer unusable input with an empty result, whereas description() throws. The same UUID
 * is kept as text and as bytes, so parsed identifiers can be compared with a value that was not
 * parsed.
 */
#include "LumorraRemoteProtocol/signalling/RemoteSignalDelivery.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Delivery = RemoteSignalDelivery;
using Receipt = RemoteSignalDelivery::Receipt;
using testing::bytes;
using testing::text;
using testing::thrownCode;

const std::string kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// The sixteen bytes spell the same identifier as kId; the two must be changed together.
core::Uuid uuid() {
    return core::Uuid({0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F});
}

// The extra text follows the identifier inside the same object, so it must start with a comma
// unless nothing is added.
std::string receiptFrame(const std::string& extra) {
    return R"({"type":"signalDeliveryReceipt","protocolVersion":{"major":1,"minor":0},"deliveryId":")" + kId + "\"" +
           extra + "}";
}

TEST(RemoteSignalDelivery, DescriptionsGetAnUpperCaseIdentifierAndSortedKeys) {
    const auto offer = RemoteSignalCodec::encode({RemoteSignalMessage::Description{{RemoteSDPType::offer(), "v=0\r\na=x/y"}}});
    // A fixed seed gives the same identifier on every run, so a failure can be repeated.
    core::SeededRandom random(7);
    const core::Uuid id = core::Uuid::random(random);
    const std::string sent = text(Delivery::description(offer, id));
    EXPECT_EQ(sent, R"({"deliveryId":")" + id.upperText() +
                        R"(","descriptionType":"offer","protocolVersion":{"major":1,"minor":0},"sdp":"v=0\r\na=x\/y","type":"description"})");
    EXPECT_EQ(id.upperText().size(), 36u);
    EXPECT_EQ(Delivery::identifier(bytes(sent)), id);
    // The codec skips the added deliveryId as an unknown key, so a receiver that knows nothing of
    // receipts still reads the same description.
    EXPECT_EQ(RemoteSignalCodec::decode(bytes(sent)), RemoteSignalCodec::decode(offer));

    // An identifier already there is replaced.
    const std::string again = text(Delivery::description(bytes(sent), uuid()));
    EXPECT_EQ(Delivery::identifier(bytes(again)), uuid());

    const auto candidate = RemoteSignalCodec::encode({RemoteSignalMessage::Candidate{{"candidate:1", std::nullopt, 0}}});
    // Only descriptions can be tagged. A candidate frame is refused although it is valid in
    // itself.
    EXPECT_EQ(thrownCode([&] { Delivery::description(candidate, uuid()); }), "invalid_wire_value");
    // The right type is not enough: a description that lacks its required fields is refused too.
    EXPECT_EQ(thrownCode([&] { Delivery::description(bytes(R"({"type":"description"})"), uuid()); }),
              "DecodingError.keyNotFound");
}

TEST(RemoteSignalDelivery, ReceiptsNeedVersionOneAndTheirOwnShape) {
    // A ready frame must not name a delivery, though a null deliveryId counts as absent, while an
    // accepted one needs a well-formed UUID in either case. The version is compulsory here, unlike
    // in the codec, and its major must be 1. The malformed identifiers end in G, which is no hex
    // digit, or have a hyphen in the wrong place.
    const struct {
        std::string frame;
        std::optional<Receipt> receipt;
    } cases[] = {
        {R"({"type":"signalDeliveryReady","protocolVersion":{"major":1,"minor":0}})", Receipt{Receipt::Ready{}}},
        {R"({"type":"signalDeliveryReady","protocolVersion":{"major":1,"minor":9},"deliveryId":null})", Receipt{Receipt::Ready{}}},
        {R"({"type":"signalDeliveryReady","protocolVersion":{"major":1,"minor":0},"deliveryId":")" + kId + "\"}", std::nullopt},
        {R"({"type":"signalDeliveryReady","protocolVersion":{"major":2,"minor":0}})", std::nullopt},
        {R"({"type":"signalDeliveryReady"})", std::nullopt},
        {receiptFrame(""), Receipt{Receipt::Accepted{uuid()}}},
        {R"({"type":"signalDeliveryReceipt","protocolVersion":{"major":1,"minor":0},"deliveryId":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})",
         Receipt{Receipt::Accepted{uuid()}}},
        {R"({"type":"signalDeliveryReceipt","protocolVersion":{"major":1,"minor":0},"deliveryId":"not-a-uuid"})", std::nullopt},
        {R"({"type":"signalDeliveryReceipt","protocolVersion":{"major":1,"minor":0},"deliveryId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5G"})",
         std::nullopt},
        {R"({"type":"signalDeliveryReceipt","protocolVersion":{"major":1,"minor":0},"deliveryId":"E621E1F8-C36C-495A-93FC0-C247A3E6E5F"})",
         std::nullopt},
        {R"({"type":"signalDeliveryReceipt","protocolVersion":{"major":1,"minor":0}})", std::nullopt},
        {R"({"type":"signalDeliveryReceipt","protocolVersion":{"major":1,"minor":0},"deliveryId":7})", std::nullopt},
        {R"({"type":"description","protocolVersion":{"major":1,"minor":0},"deliveryId":")" + kId + "\"}", std::nullopt},
        {"not json", std::nullopt},
    };
    // A refused frame yields nullopt and no exception, even when it is not JSON.
    for (const auto& c : cases) EXPECT_EQ(Delivery::receipt(bytes(c.frame)), c.receipt) << c.frame;
}

TEST(RemoteSignalDelivery, OversizedReceiptsAreNotReadButStillIdentified) {
    std::string frame = receiptFrame(R"(,"pad":")");
    // The 2 stands for the closing quote and brace, which brings the frame to exactly 2,049 bytes.
    frame += std::string(2'049 - frame.size() - 2, 'p') + "\"}";
    ASSERT_EQ(frame.size(), 2'049u);
    EXPECT_EQ(Delivery::receipt(bytes(frame)), std::nullopt);
    EXPECT_TRUE(Delivery::observation(bytes(frame)).empty());
    // Receipt parsing turns this frame away for its size, but identifier() does not apply that
    // limit, so the delivery can still be named.
    EXPECT_EQ(Delivery::identifier(bytes(frame)), uuid());

    EXPECT_EQ(Delivery::identifier(bytes(R"({"type":"signalDeliveryReceipt","deliveryId":"nope"})")), std::nullopt);
    // A deliveryId is not accepted from just any type: this one is well formed, but it sits in a
    // candidate frame.
    EXPECT_EQ(Delivery::identifier(bytes(R"({"type":"candidate","deliveryId":")" + kId + "\"}")), std::nullopt);
}

TEST(RemoteSignalDelivery, ObservationKeepsOnlyFiniteCountersInRange) {
    const std::string frame = receiptFrame(
        R"(,"serverQueueMs":12,"serverProcessingMs":-1,"serverBuffered":"7","forwardEnqueued":2e15)");
    // A bad counter is dropped on its own and does not spoil the others. Of the four only 12
    // stays: -1 is negative, "7" is a string and 2e15 is too large.
    EXPECT_EQ(Delivery::observation(bytes(frame)), (std::map<std::string, std::string>{{"serverQueueMs", "12"}}));
    // Both 0 and 1000000000000000 are still in range. Fractions are kept, and a whole number is
    // written without a decimal part, so 0.0 becomes "0".
    EXPECT_EQ(Delivery::observation(bytes(receiptFrame(
                  R"(,"serverReceivedAtMs":1000000000000000,"serverPendingBytes":3.5,"serverPendingMessages":0.0)"))),
              (std::map<std::string, std::string>{
                  {"serverReceivedAtMs", "1000000000000000"}, {"serverPendingBytes", "3.5"}, {"serverPendingMessages", "0"}}));
    // Counters are read from ready frames as well as from receipts, but not from other types such
    // as close.
    EXPECT_EQ(Delivery::observation(bytes(R"({"type":"signalDeliveryReady","protocolVersion":{"major":1,"minor":0},"serverQueueMs":4})")),
              (std::map<std::string, std::string>{{"serverQueueMs", "4"}}));
    EXPECT_TRUE(Delivery::observation(bytes(R"({"type":"close","serverQueueMs":4})")).empty());
}

TEST(RemoteSignalDelivery, KindsForLogs) {
    // A description is named together with its SDP type, and a missing or unknown SDP type gives
    // "unsupported". Raw frames of certain other types, identity among them, give no kind at all.
    // The last two frames hold a field of the wrong JSON type, which also ends in nullopt and not
    // in an exception.
    const struct {
        std::string frame;
        std::optional<std::string> kind;
    } cases[] = {
        {R"({"type":"description","descriptionType":"offer"})", "description.offer"},
        {R"({"type":"description","descriptionType":"answer"})", "description.answer"},
        {R"({"type":"description","descriptionType":"pranswer"})", "unsupported"},
        {R"({"type":"description"})", "unsupported"},
        {R"({"type":"session_offered"})", "session_offered"},
        {R"({"type":"signalDeliveryReceipt"})", "signalDeliveryReceipt"},
        {R"({"type":"identity"})", std::nullopt},
        {R"({"type":"somethingElse"})", std::nullopt},
        {R"({"type":"candidate","descriptionType":5})", std::nullopt},
        {R"({"type":"candidate","protocolVersion":{"major":"1"}})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Delivery::kind(bytes(c.frame)), c.kind) << c.frame;

    using M = RemoteSignalMessage;
    // The overload for messages differs from the one for bytes: an identity message is named here,
    // while its raw frame gives nullopt above.
    EXPECT_EQ(Delivery::kind(M{M::Identity{{"k", "f", "s"}}}), "identity");
    EXPECT_EQ(Delivery::kind(M{M::Description{{RemoteSDPType::answer(), "v=0"}}}), "description.answer");
    EXPECT_EQ(Delivery::kind(M{M::Description{{RemoteSDPType("rollback"), "v=0"}}}), "unsupported");
    EXPECT_EQ(Delivery::kind(M{M::SessionOffered{"s", "h"}}), "session_offered");
    // A message is always given some text, so even Ignored is logged as "unsupported".
    EXPECT_EQ(Delivery::kind(M{M::Ignored{}}), "unsupported");
}

}  // namespace
}  // namespace lumorra::protocol
