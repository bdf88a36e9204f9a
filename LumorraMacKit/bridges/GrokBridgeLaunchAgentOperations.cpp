#include "LumorraMacKit/bridges/GrokBridgeLaunchAgentOperations.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::mackit {

namespace {

using Failure = GrokBridgeLaunchAgentOperations::Failure;

constexpr core::EnumTexts<Failure::Case, 3> kNames{{
    {Failure::Case::bootstrapFailed, "bootstrapFailed"},
    {Failure::Case::executableNotInstallable, "executableNotInstallable"},
    {Failure::Case::plistMissing, "plistMissing"},
}};

std::string codeOf(Failure::Case which) {
    std::string code("Failure.");
    code.append(core::textOf(kNames, which));
    return code;
}

}  // namespace

Failure::Failure(Case which) : Failure(which, 0) {}

Failure::Failure(Case which, std::int32_t code) : Error(codeOf(which)), case_(which), code_(code) {}

Failure Failure::bootstrapFailed(std::int32_t code) { return Failure(Case::bootstrapFailed, code); }

std::string_view Failure::caseName(Case which) noexcept { return core::textOf(kNames, which); }

std::string Failure::description() const {
    std::string text(caseName(case_));
    if (case_ == Case::bootstrapFailed) text.append("(").append(std::to_string(code_)).append(")");
    return text;
}

}  // namespace lumorra::mackit
