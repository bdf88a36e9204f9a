/*
 * Checks the three personalModel methods over an in-memory keychain: what a write accepts, how
 * reads and deletes answer, and which error code each failure gives. The fixture's table and its
 * stored() helper address the same keychain item, so a test can compare a method's answer with the
 * bytes really kept. The last test builds tables without the signed-build flag and shows that they
 * never reach the keychain.
 */
#include "LumorraMacKit/methods/PersonalModelMethods.h"

#include "LumorraMacKit/secrets/KeychainComputerHarnessSecretStorage.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using lumorra::platform::KeychainItem;
using lumorra::platform::KeychainStatus;
using lumorra::testing::callMethod;
using lumorra::testing::errorOutcome;
using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using lumorra::testing::MethodOutcome;
using lumorra::testing::resultOutcome;
using Object = NativeJSON::Object;

namespace {

const KeychainItem item{"com.lumorra.mac.personal-model.v1", "chatgpt-plan", false};

struct PersonalModel : testing::Test {
    MemoryKeychain keychain;
    // The final true marks a production-signed build; with false each method is refused, as the
    // last test shows.
    NativeMethodTable table = PersonalModelMethods::handlers(
        std::make_shared<KeychainComputerHarnessSecretStorage>(item.service, item.account, keychain), true);

    MethodOutcome call(const std::string& method, NativeJSON params = Object{}) {
        return callMethod(table, method, std::move(params));
    }
    MethodOutcome write(NativeJSON value) { return call("personalModel.write", Object{{"value", std::move(value)}}); }
    // Reads the item past the methods, so a fault in personalModel.read cannot hide one in write.
    std::string stored() {
        const auto copy = keychain.copy(item);
        return {copy.data.begin(), copy.data.end()};
    }
};

}  // namespace

TEST_F(PersonalModel, KeepsTheTextExactlyAsReceivedInTheOneItem) {
    EXPECT_EQ(call("personalModel.read"), resultOutcome(nullptr));
    EXPECT_EQ(write("{}"), resultOutcome(nullptr));
    EXPECT_EQ(stored(), "{}");

    // The odd spacing and 2.50 would change if the text were parsed and written out again, so
    // equality shows that the original string is stored.
    const std::string spaced = R"({ "plan" : [1, 2.50] })";
    EXPECT_EQ(write(spaced), resultOutcome(nullptr));
    EXPECT_EQ(call("personalModel.read"), resultOutcome(Object{{"value", spaced}}));

    EXPECT_EQ(call("personalModel.delete"), resultOutcome(nullptr));
    EXPECT_EQ(call("personalModel.read"), resultOutcome(nullptr));
    // Deleting an item that is already gone succeeds, so a caller may repeat the call.
    EXPECT_EQ(call("personalModel.delete"), resultOutcome(nullptr));
}

TEST_F(PersonalModel, TakesOnlyAJsonObjectOfAtMost65536Bytes) {
    // The opening takes 6 bytes and the closing 2, so 65528 letters make exactly 65536, the
    // largest size taken.
    const std::string largest = R"({"a":")" + std::string(65536 - 8, 'x') + R"("})";
    ASSERT_EQ(largest.size(), 65536u);
    EXPECT_EQ(write(largest), resultOutcome(nullptr));

    // In order: JSON that is not an object, truncated and empty text, a duplicate key, an object
    // one byte too long (6 + 65529 + 2 = 65537), and values that are not strings at all.
    const NativeJSON refused[] = {
        "[]", "\"text\"", "3", "{", "", "{\"a\":1,\"a\":2}", R"({"a":")" + std::string(65536 - 7, 'x') + R"("})",
        42, nullptr,
    };
    for (const NativeJSON& value : refused) {
        EXPECT_EQ(write(value), errorOutcome("personal_model_record_invalid")) << value.toJson().dump().substr(0, 20);
    }
    EXPECT_EQ(call("personalModel.write"), errorOutcome("personal_model_record_invalid"));
    // None of the refused writes replaced the last accepted record.
    EXPECT_EQ(stored(), largest);
}

TEST_F(PersonalModel, KeychainFailuresAreStorageUnavailableAndDataThatIsNotUtf8ReadsAsMissing) {
    keychain.failNext(KeychainOperation::copy, KeychainStatus::notAvailable);
    EXPECT_EQ(call("personalModel.read"), errorOutcome("personal_model_storage_unavailable"));
    // Nothing is stored yet, so this write has to add the item rather than change one.
    keychain.failNext(KeychainOperation::add, KeychainStatus::io);
    EXPECT_EQ(write("{}"), errorOutcome("personal_model_storage_unavailable"));
    keychain.failNext(KeychainOperation::remove, KeychainStatus::io);
    EXPECT_EQ(call("personalModel.delete"), errorOutcome("personal_model_storage_unavailable"));

    // The byte 0xff never occurs in UTF-8. It goes straight into the keychain because the test
    // needs raw bytes there, and the read then answers null, just as for a missing item.
    const std::vector<std::uint8_t> notUtf8{'{', 0xff, '}'};
    ASSERT_EQ(keychain.add(item, notUtf8, {}), KeychainStatus::success);
    EXPECT_EQ(call("personalModel.read"), resultOutcome(nullptr));
}

TEST(PersonalModelUnsigned, EveryMethodNeedsAProductionSignedBuildBeforeTouchingTheKeychain) {
    MemoryKeychain keychain;
    const NativeMethodTable tables[] = {
        PersonalModelMethods::handlers(
            std::make_shared<KeychainComputerHarnessSecretStorage>(item.service, item.account, keychain), false),
        PersonalModelMethods::handlers(),  // a Linux build is never production-signed
    };
    for (const NativeMethodTable& table : tables) {
        for (const char* method : {"personalModel.read", "personalModel.write", "personalModel.delete"}) {
            // The parameters would be valid for a write, so the error can only come from the
            // signing check.
            EXPECT_EQ(callMethod(table, method, Object{{"value", "{}"}}), errorOutcome("personal_model_signed_app_required"))
                << method;
        }
    }
    EXPECT_TRUE(keychain.calls().empty());
}
