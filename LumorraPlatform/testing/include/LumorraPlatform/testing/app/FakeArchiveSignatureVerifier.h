#pragma once

#include "LumorraPlatform/app/ArchiveSignatureVerifier.h"

#include <map>
#include <utility>
#include <vector>

namespace lumorra::testing {

// Answers the verdict the test set for a bundle and check kind, else the kind's verdict for any other
// bundle (such as one in a folder of a random name; notVerified unless set), and records every check.
// The bundle exists while it is checked.
class FakeArchiveSignatureVerifier final : public platform::ArchiveSignatureVerifier {
public:
    using Kind = platform::ArchiveSignatureCheck::Kind;
    using Verdict = platform::ArchiveSignatureVerdict;

    // Both checks of `bundle` answer `verdict`.
    void set(const std::filesystem::path& bundle, Verdict verdict);
    void set(const std::filesystem::path& bundle, Kind kind, Verdict verdict);
    // The answers for bundles not set.
    void setOtherwise(Verdict verdict);
    void setOtherwise(Kind kind, Verdict verdict);

    core::asio::awaitable<Verdict> verify(platform::ArchiveSignatureCheck check) override;
    const std::vector<platform::ArchiveSignatureCheck>& checks() const { return checks_; }

private:
    std::map<std::pair<std::filesystem::path, Kind>, Verdict> verdicts_;
    std::map<Kind, Verdict> otherwise_;
    std::vector<platform::ArchiveSignatureCheck> checks_;
};

}  // namespace lumorra::testing
