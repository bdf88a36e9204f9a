#include "LumorraPlatform/files/SystemFileNameOrder.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

namespace lumorra::platform {

struct SystemFileNameOrder::Collator {
    std::unique_ptr<icu::Collator> collator;
};

namespace {

std::unique_ptr<icu::Collator> makeCollator(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        // A locale without data falls back to the root collation rather than to byte order.
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) collator.reset();
    }
    if (collator) {
        status = U_ZERO_ERROR;
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        collator->setStrength(icu::Collator::SECONDARY);
    }
    return collator;
}

}  // namespace

SystemFileNameOrder::SystemFileNameOrder()
    : collator_(std::make_unique<Collator>(Collator{makeCollator(icu::Locale::getDefault())})) {}

SystemFileNameOrder::SystemFileNameOrder(const std::string& locale)
    : collator_(std::make_unique<Collator>(Collator{makeCollator(icu::Locale(locale.c_str()))})) {}

SystemFileNameOrder::~SystemFileNameOrder() = default;

int SystemFileNameOrder::compare(std::string_view a, std::string_view b) const {
    if (collator_->collator) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator_->collator->compareUTF8(
            icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
            icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_SUCCESS(status)) return result;
    }
    return a.compare(b);
}

const SystemFileNameOrder& SystemFileNameOrder::shared() {
    static const SystemFileNameOrder order;
    return order;
}

}  // namespace lumorra::platform
