/*
 * Guards a single lease on a captured text field and lets one insertion spend it. The calls run in
 * the order configure, capture, release, insert; each later step checks the scope again, and
 * release and insert also check the token, the age and the field itself. A new capture, a change
 * of account or a cancel drops the lease and closes its target. Calls that do not fit the lease
 * fail with staleCode, while an expired lease or a changed field gives changedCode.
 */
#include "ring/RingInputCapability.h"

#include "LumorraMacKit/server/NativeFailure.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>

namespace lumorra::mackit {

namespace {

[[noreturn]] void fail(std::string_view code) { throw NativeFailure(std::string(code)); }

const std::string* stringMember(const NativeJSON& params, std::string_view key) {
    const NativeJSON* member = params.find(key);
    return member ? member->stringValue() : nullptr;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// White space and line breaks as the trim of the inserted text counts them.
bool isBlank(UChar32 c) {
    // These are control characters by Unicode category, so the separator test below would miss
    // them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Text that may go into the field: well-formed, not blank, no control characters but tab and line feed.
bool isInsertable(const std::string& text) {
    // U8_NEXT advances i and yields a negative value for malformed UTF-8. " a" passes, "\t\n"
    // fails as blank, and "a\r" fails on the carriage return. insert() limits the size first, so
    // the 32-bit length holds.
    bool blank = true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
        if (c < 0x20 && c != 0x09 && c != 0x0A) return false;
        if (!isBlank(c)) blank = false;
    }
    return !blank;
}

}  // namespace

std::shared_ptr<RingInputCapability> RingInputCapability::make(Ports ports, core::Random& random) {
    return std::shared_ptr<RingInputCapability>(new RingInputCapability(std::move(ports), random));
}

void RingInputCapability::configure(std::optional<std::string> account) {
    // Configuring the same account again leaves a live lease standing.
    if (account == account_) return;
    dropLease();
    account_ = std::move(account);
}

RingInputCapability::Scope RingInputCapability::scope(const NativeJSON& params) const {
    if (!account_ || !params.objectValue()) fail(staleCode);
    const auto* account = stringMember(params, "account");
    // The comparison is exact, so the caller must spell the account as it was configured, letter
    // case included.
    if (!account || *account != *account_) fail(staleCode);
    const auto* id = stringMember(params, "id");
    if (!id || id->size() != 32 || !std::all_of(id->begin(), id->end(), isHexDigit)) fail(staleCode);
    const auto* connection = stringMember(params, "connection");
    if (!connection || !core::Uuid::fromText(*connection)) fail(staleCode);
    return Scope{*account_, *id, *connection};
}

void RingInputCapability::dropLease() {
    if (!lease_) return;
    // Taken out first: closing may call back into the capability.
    auto target = std::move(lease_->target);
    lease_.reset();
    if (target.close) target.close();
}

NativeJSON RingInputCapability::capture(const NativeJSON& params) {
    auto taken = scope(params);
    // Comes after the scope check, so a malformed request does not cost the current lease. It
    // comes before resolve(), so a failed capture leaves no lease behind.
    dropLease();
    auto target = ports_.resolve();
    // The field may have changed while it was being captured. The target is already watching, so
    // it is closed before the failure is reported.
    if (!target.current()) {
        target.close();
        fail(changedCode);
    }
    const auto token = core::Uuid::random(random_);
    const double created = ports_.now();
    lease_.emplace(Lease{token, std::move(taken.account), std::move(taken.id), std::move(taken.connection), created,
                         std::move(target), false, false});
    return NativeJSON(NativeJSON::Object{{"token", token.upperText()}});
}

// Returns a copy, so insert() can go on using the target after the lease is dropped. When it
// returns normally, lease_ is set.
RingInputCapability::Lease RingInputCapability::matching(const NativeJSON& params) {
    const auto taken = scope(params);
    if (!lease_) fail(staleCode);
    if (lease_->account != taken.account || lease_->id != taken.id || lease_->connection != taken.connection) {
        fail(staleCode);
    }
    const auto* token = stringMember(params, "token");
    if (!token || *token != lease_->token.upperText()) fail(staleCode);
    const double at = ports_.now();
    // A lease created at 100 is still fresh at 250 and expired at 250.5. A clock reading before
    // the creation time also counts as expired.
    const bool fresh = lease_->created <= at && ports_.now() - lease_->created <= freshnessSeconds &&
                       lease_->target.current();
    if (!fresh) {
        dropLease();
        fail(changedCode);
    }
    return *lease_;
}

NativeJSON RingInputCapability::release(const NativeJSON& params) {
    const auto matched = matching(params);
    if (matched.inserting) fail(staleCode);
    lease_->released = true;
    return NativeJSON(NativeJSON::Object{{"valid", true}});
}

NativeJSON RingInputCapability::cancel(const NativeJSON& params) {
    const auto taken = scope(params);
    // Neither token nor freshness is needed, so a caller that never received the token can still
    // cancel. A scope that names another lease is answered the same way but drops nothing.
    if (lease_ && lease_->account == taken.account && lease_->id == taken.id && lease_->connection == taken.connection) {
        dropLease();
    }
    return NativeJSON(NativeJSON::Object{});
}

bool RingInputCapability::stillCurrent(const core::Uuid& token, const std::string& account) const {
    if (!lease_ || lease_->token != token) return false;
    if (!account_ || *account_ != account) return false;
    return lease_->target.current();
}

core::asio::awaitable<NativeJSON> RingInputCapability::insert(NativeJSON params) {
    const std::weak_ptr<RingInputCapability> weak = weak_from_this();
    const Lease matched = matching(params);
    if (!matched.released || matched.inserting) fail(staleCode);
    const auto* text = stringMember(params, "text");
    if (!text || text->size() > maximumTextBytes || !isInsertable(*text)) fail(staleCode);
    // Set before the first suspension, so a second insert or a release that arrives during the
    // write is refused.
    lease_->inserting = true;

    std::string written = *text;
    std::function<bool()> check = [weak, token = matched.token, account = matched.account] {
        const auto self = weak.lock();
        return self && self->stillCurrent(token, account);
    };
    std::string outcome = co_await matched.target.insert(std::move(written), std::move(check));
    // An unknown word must not pass for success or for an untouched field.
    if (outcome != "inserted" && outcome != "unchanged" && outcome != "uncertain") outcome = "uncertain";

    // The capability may be gone by now; only the lease this insertion spent is dropped.
    if (const auto self = weak.lock(); self && self->lease_ && self->lease_->token == matched.token) {
        self->dropLease();
    }
    co_return NativeJSON(NativeJSON::Object{{"outcome", outcome}});
}

}  // namespace lumorra::mackit
