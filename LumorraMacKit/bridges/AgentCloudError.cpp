#include "LumorraMacKit/bridges/AgentCloudError.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::mackit {

namespace {

using Case = AgentCloudError::Case;

constexpr core::EnumTexts<Case, 7> kNames{{
    {Case::server, "server"},
    {Case::signedOut, "signedOut"},
    {Case::unauthorized, "unauthorized"},
    {Case::deviceSessionStale, "deviceSessionStale"},
    {Case::deviceIdentityMismatch, "deviceIdentityMismatch"},
    {Case::network, "network"},
    {Case::invalidResponse, "invalidResponse"},
}};

std::string codeOf(Case which) {
    std::string code("AgentCloudError.");
    code.append(core::textOf(kNames, which));
    return code;
}

}  // namespace

AgentCloudError::AgentCloudError(Case which) : AgentCloudError(which, 0) {}

AgentCloudError::AgentCloudError(Case which, std::int64_t statusCode)
    : Error(codeOf(which)), case_(which), statusCode_(statusCode) {}

AgentCloudError AgentCloudError::server(std::int64_t statusCode) { return AgentCloudError(Case::server, statusCode); }

std::string_view AgentCloudError::caseName(Case which) noexcept { return core::textOf(kNames, which); }

std::string AgentCloudError::description() const {
    std::string text(caseName(case_));
    if (case_ == Case::server) text.append("(").append(std::to_string(statusCode_)).append(")");
    return text;
}

}  // namespace lumorra::mackit
