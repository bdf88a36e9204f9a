#include "LumorraMacKit/methods/PersonalModelMethods.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraMacKit/secrets/KeychainComputerHarnessSecretStorage.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "server/NativeMethodBinding.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"

#include <exception>

namespace lumorra::mackit {

namespace {

struct Group {
    std::shared_ptr<ComputerHarnessSecretStorage> store;
    bool production;
};
using Shared = std::shared_ptr<const Group>;

void requireProduction(const Group& group) {
    if (!group.production) throw NativeFailure("personal_model_signed_app_required");
}

template <class Operation>
auto withStore(const Group& group, Operation operation) {
    try {
        return operation(*group.store);
    } catch (const std::exception&) {
        throw NativeFailure("personal_model_storage_unavailable");
    }
}

bool isRecord(const std::string& text) {
    if (text.size() > PersonalModelMethods::maximumRecordBytes) return false;
    try {
        return core::parseStrictJson(text).is_object();
    } catch (const core::StrictJsonError&) {
        return false;
    }
}

boost::asio::awaitable<NativeJSON> readMethod(Shared group, NativeJSON, NativeEvents) {
    requireProduction(*group);
    const std::optional<std::string> value =
        withStore(*group, [](ComputerHarnessSecretStorage& store) { return store.read(); });
    if (!value) co_return nullptr;
    co_return NativeJSON::Object{{"value", *value}};
}

boost::asio::awaitable<NativeJSON> writeMethod(Shared group, NativeJSON params, NativeEvents) {
    requireProduction(*group);
    const NativeJSON* value = params.find("value");
    const std::string* text = value ? value->stringValue() : nullptr;
    if (!text || !isRecord(*text)) throw NativeFailure("personal_model_record_invalid");
    // The text as received, not re-serialised.
    withStore(*group, [text](ComputerHarnessSecretStorage& store) { store.write(*text); });
    co_return nullptr;
}

boost::asio::awaitable<NativeJSON> deleteMethod(Shared group, NativeJSON, NativeEvents) {
    requireProduction(*group);
    withStore(*group, [](ComputerHarnessSecretStorage& store) { store.remove(); });
    co_return nullptr;
}

}  // namespace

NativeMethodTable PersonalModelMethods::handlers() {
    const bool production = platform::MacAuthStoragePolicy::usesProductionKeychain();
    std::shared_ptr<ComputerHarnessSecretStorage> store;
    if (production) {
        store = std::make_shared<KeychainComputerHarnessSecretStorage>(std::string(service), std::string(account),
                                                                       platform::SystemKeychain::shared());
    }
    return handlers(std::move(store), production);
}

NativeMethodTable PersonalModelMethods::handlers(std::shared_ptr<ComputerHarnessSecretStorage> store, bool production) {
    const Shared group = std::make_shared<const Group>(Group{std::move(store), production});
    return {
        {"personalModel.read", bindMethod(group, readMethod)},
        {"personalModel.write", bindMethod(group, writeMethod)},
        {"personalModel.delete", bindMethod(group, deleteMethod)},
    };
}

}  // namespace lumorra::mackit
