/*
 * Answers signature checks from verdicts set per bundle and kind, then from a default per kind,
 * and otherwise with notVerified.
 */
#include "LumorraPlatform/testing/app/FakeArchiveSignatureVerifier.h"

namespace lumorra::testing {

void FakeArchiveSignatureVerifier::set(const std::filesystem::path& bundle, Verdict verdict) {
    set(bundle, Kind::strictSignature, verdict);
    set(bundle, Kind::executionAssessment, verdict);
}

void FakeArchiveSignatureVerifier::set(const std::filesystem::path& bundle, Kind kind, Verdict verdict) {
    verdicts_[{bundle, kind}] = verdict;
}

void FakeArchiveSignatureVerifier::setOtherwise(Verdict verdict) {
    setOtherwise(Kind::strictSignature, verdict);
    setOtherwise(Kind::executionAssessment, verdict);
}

void FakeArchiveSignatureVerifier::setOtherwise(Kind kind, Verdict verdict) { otherwise_[kind] = verdict; }

core::asio::awaitable<FakeArchiveSignatureVerifier::Verdict> FakeArchiveSignatureVerifier::verify(
    platform::ArchiveSignatureCheck check) {
    // Recorded before the lookup, so checks without a set verdict are listed too. An awaitable
    // that is never awaited records nothing.
    checks_.push_back(check);
    // Paths match as written: "a/./b" does not find a verdict set for "a/b".
    if (const auto found = verdicts_.find({check.bundle, check.kind}); found != verdicts_.end()) co_return found->second;
    const auto otherwise = otherwise_.find(check.kind);
    co_return otherwise == otherwise_.end() ? Verdict::notVerified : otherwise->second;
}

}  // namespace lumorra::testing
