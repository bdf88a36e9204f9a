/*
 * Lets a nearby device check this host over Bluetooth LE: it reads a public key, writes a nonce as
 * a challenge and reads back the signature. Turning the service on makes a new key and leads to
 * configure(), whose addService() is answered by serviceAdded(), which starts advertising.
 * feature() offers the key only while advertising runs, and the changed callback reports when that
 * may have changed. Signatures are kept per central for a limited time.
 */
#include "LumorraRemoteMac/privacy/HostNearbyPrivacy.h"

#include "LumorraRemoteProtocol/privacy/RemoteNearbyPrivacy.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace lumorra::host {

namespace {

namespace nearby = protocol::RemoteNearbyPrivacy;
using platform::BleAttResult;

// UUIDs are equal whatever the case of their hexadecimal digits.
bool sameUUID(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

platform::BleService nearbyService() {
    using namespace platform;
    return {std::string(nearby::service),
            true,
            {{std::string(nearby::key), BleProperty::read, BlePermission::readable},
             {std::string(nearby::challenge), BleProperty::write, BlePermission::writeable},
             {std::string(nearby::response), BleProperty::read, BlePermission::readable}}};
}

}  // namespace

HostNearbyPrivacy::HostNearbyPrivacy(std::function<void()> changed, core::asio::any_io_executor main,
                                     platform::BlePeripheralFactory peripherals, core::Clock& clock)
    : changed_(std::move(changed)),
      main_(std::move(main)),
      peripherals_(std::move(peripherals)),
      clock_(&clock),
      signingKey_(core::Ed25519PrivateKey::generate()) {}

HostNearbyPrivacy::~HostNearbyPrivacy() = default;

std::optional<std::string> HostNearbyPrivacy::feature() const {
    if (!enabled_ || !manager_ || !manager_->isAdvertising()) return std::nullopt;
    return nearby::feature(signingKey_.publicKey());
}

void HostNearbyPrivacy::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (!on) {
        if (manager_) {
            manager_->stopAdvertising();
            manager_->removeAllServices();
        }
        // Drops signatures made with the key that the next enabling replaces.
        responses_.clear();
        return;
    }
    // With a fresh key for each enabling, a key read earlier does not verify later signatures.
    signingKey_ = core::Ed25519PrivateKey::generate();
    if (manager_) {
        configure();
    } else {
        // Configuration follows from the peripheral's first state report.
        manager_ = peripherals_(*this, main_);
    }
}

// Runs on enabling and on each state report, and acts only when powered on. Old services are
// removed first, so a repeat does not add the service twice.
void HostNearbyPrivacy::configure() {
    if (!enabled_ || !manager_ || manager_->state() != platform::BlePeripheralState::poweredOn) return;
    manager_->stopAdvertising();
    manager_->removeAllServices();
    manager_->addService(nearbyService());
}

void HostNearbyPrivacy::stateUpdated(platform::BlePeripheralState) {
    configure();
    if (changed_) changed_();
}

void HostNearbyPrivacy::serviceAdded(const std::string&, const std::optional<std::string>& error) {
    // A refused service advertises nothing until a later configuration.
    if (!enabled_ || error || !manager_) return;
    // Advertising waits until the service is in place, so a central that connects can find it.
    manager_->startAdvertising({std::string(nearby::service)});
}

void HostNearbyPrivacy::advertisingStarted(const std::optional<std::string>&) {
    if (changed_) changed_();
}

bool HostNearbyPrivacy::isFresh(const Response& response) const {
    return clock_->continuous() - response.signedAt < responseLifetime;
}

// Serves the key to any central, but a signature only to the central that wrote the challenge, and
// only while it is fresh.
platform::BleReadAnswer HostNearbyPrivacy::read(const platform::BleReadRequest& request) {
    if (!enabled_) return {BleAttResult::unlikelyError, {}};
    std::vector<std::uint8_t> value;
    if (sameUUID(request.characteristic, nearby::key)) {
        value = signingKey_.publicKey();
    } else if (sameUUID(request.characteristic, nearby::response)) {
        const auto found = responses_.find(request.central);
        if (found == responses_.end() || !isFresh(found->second)) return {BleAttResult::readNotPermitted, {}};
        value = found->second.signature;
    } else {
        return {BleAttResult::readNotPermitted, {}};
    }
    // An offset equal to the size is valid and gives an empty value, which ends a long read: for a
    // 64-byte signature, 64 succeeds and 65 is refused.
    if (request.offset > value.size()) return {BleAttResult::invalidOffset, {}};
    return {BleAttResult::success,
            std::vector<std::uint8_t>(value.begin() + static_cast<std::ptrdiff_t>(request.offset), value.end())};
}

std::optional<BleAttResult> HostNearbyPrivacy::write(const std::vector<platform::BleWriteRequest>& requests) {
    if (requests.empty()) return std::nullopt;
    const platform::BleWriteRequest& request = requests.front();
    // The challenge must arrive whole, in one request at offset 0 and exactly nonceSize bytes
    // long. A disabled service answers with the same error code.
    if (!enabled_ || requests.size() != 1 || request.offset != 0 ||
        !sameUUID(request.characteristic, nearby::challenge) || request.value.size() != nearby::nonceSize) {
        return BleAttResult::invalidAttributeValueLength;
    }
    // Expired entries go first so that they do not count against the limit. At the limit a central
    // with an entry may still replace its own, since that adds none.
    std::erase_if(responses_, [&](const auto& entry) { return !isFresh(entry.second); });
    if (responses_.size() >= maxPendingResponses && !responses_.contains(request.central)) {
        return BleAttResult::insufficientResources;
    }
    std::vector<std::uint8_t> signature;
    try {
        signature = signingKey_.sign(nearby::message(request.value));
    } catch (const std::exception&) {
        return BleAttResult::insufficientResources;
    }
    // The lifetime starts after signing, and a new challenge overwrites the central's earlier
    // signature.
    responses_[request.central] = Response{clock_->continuous(), std::move(signature)};
    return BleAttResult::success;
}

}  // namespace lumorra::host
