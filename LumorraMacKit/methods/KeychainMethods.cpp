#include "LumorraMacKit/methods/KeychainMethods.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "server/NativeMethodBinding.h"
#include "LumorraPlatform/auth/AuthSessionRecord.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"

#include <exception>

namespace lumorra::mackit {

namespace {

using platform::AccountSessionStorage;
using platform::AuthSessionCodec;
using platform::AuthSessionCoding;
using platform::AuthSessionRecord;
using Factory = platform::AccountSessionStorageFactory;
using Bytes = AccountSessionStorage::Bytes;

NativeFailure denied() { return NativeFailure("keychain_item_denied"); }
NativeFailure invalid() { return NativeFailure("keychain_value_invalid"); }
NativeFailure unavailable() { return NativeFailure("keychain_unavailable"); }

// Comes before anything touches a storage.
void checkItem(const NativeJSON& params) {
    if (!params.objectValue()) throw denied();
    const NativeJSON* service = params.find("service");
    const NativeJSON* account = params.find("account");
    const std::string* serviceText = service ? service->stringValue() : nullptr;
    const std::string* accountText = account ? account->stringValue() : nullptr;
    if (!serviceText || *serviceText != KeychainMethods::service) throw denied();
    if (!accountText || *accountText != platform::AuthSessionStorageKey) throw denied();
}

// Runs one storage operation on a storage of its own.
template <class Operation>
auto withStorage(const Factory& factory, Operation operation) {
    try {
        std::unique_ptr<AccountSessionStorage> storage = factory();
        if (!storage) throw unavailable();
        return operation(*storage);
    } catch (...) {
        throw unavailable();
    }
}

// The stored bytes in the first of the four forms that reads them.
AuthSessionRecord storedSession(const Bytes& bytes) {
    using Reading = AuthSessionRecord (*)(std::span<const std::uint8_t>, AuthSessionCoding);
    const std::pair<Reading, AuthSessionCoding> readings[] = {
        {AuthSessionCodec::decode, AuthSessionCoding::standard},
        {AuthSessionCodec::decode, AuthSessionCoding::client},
        {AuthSessionCodec::decodeWrapped, AuthSessionCoding::standard},
        {AuthSessionCodec::decodeWrapped, AuthSessionCoding::client},
    };
    for (const auto& [read, coding] : readings) {
        try {
            return read(bytes, coding);
        } catch (const std::exception&) {
            // the next reading
        }
    }
    throw invalid();
}

template <class Encode>
Bytes encoded(Encode encode) {
    try {
        return encode();
    } catch (const std::exception&) {
        throw invalid();
    }
}

boost::asio::awaitable<NativeJSON> getMethod(Factory factory, NativeJSON params, NativeEvents) {
    checkItem(params);
    const std::optional<Bytes> stored =
        withStorage(factory, [](AccountSessionStorage& storage) { return storage.retrieve(platform::AuthSessionStorageKey); });
    if (!stored) co_return nullptr;
    const AuthSessionRecord session = storedSession(*stored);
    const Bytes bytes = encoded([&] { return AuthSessionCodec::encode(session, AuthSessionCoding::client); });
    co_return NativeJSON::Object{{"value", core::base64Encode(bytes)}};
}

boost::asio::awaitable<NativeJSON> setMethod(Factory factory, NativeJSON params, NativeEvents) {
    checkItem(params);
    const NativeJSON* value = params.find("value");
    const std::string* text = value ? value->stringValue() : nullptr;
    if (!text) throw invalid();
    const std::optional<Bytes> received = core::base64Decode(*text);
    if (!received || received->empty() || received->size() > KeychainMethods::maximumSessionBytes) throw invalid();

    // Only the client's own form is taken, and what is kept is the record in the standard form.
    const Bytes bytes = encoded([&] {
        const AuthSessionRecord session = AuthSessionCodec::decode(*received, AuthSessionCoding::client);
        return AuthSessionCodec::encode(session, AuthSessionCoding::standard);
    });
    withStorage(factory, [&](AccountSessionStorage& storage) { storage.store(platform::AuthSessionStorageKey, bytes); });
    co_return nullptr;
}

boost::asio::awaitable<NativeJSON> deleteMethod(Factory factory, NativeJSON params, NativeEvents) {
    checkItem(params);
    withStorage(factory, [](AccountSessionStorage& storage) { storage.remove(platform::AuthSessionStorageKey); });
    co_return nullptr;
}

}  // namespace

NativeMethodTable KeychainMethods::handlers() {
    return handlers([] { return platform::MacAuthStoragePolicy::makeStorage(); });
}

NativeMethodTable KeychainMethods::handlers(platform::AccountSessionStorageFactory storage) {
    return {
        {"keychain.get", bindMethod(storage, getMethod)},
        {"keychain.set", bindMethod(storage, setMethod)},
        {"keychain.delete", bindMethod(storage, deleteMethod)},
    };
}

}  // namespace lumorra::mackit
