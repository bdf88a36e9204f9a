#include "LumorraMacKit/engines/AgentBridgeInstallPhase.h"

#include "LumorraCore/text/EnumTexts.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace lumorra::mackit {

namespace {

using Case = AgentBridgeInstallPhase::Case;

constexpr core::EnumTexts<Case, 10> kNames{{
    {Case::failed, "failed"},
    {Case::idle, "idle"},
    {Case::checkingProgram, "checkingProgram"},
    {Case::installingProgram, "installingProgram"},
    {Case::requestingAuthorization, "requestingAuthorization"},
    {Case::downloading, "downloading"},
    {Case::installing, "installing"},
    {Case::connecting, "connecting"},
    {Case::reconnecting, "reconnecting"},
    {Case::verifyingPresence, "verifyingPresence"},
}};

}  // namespace

AgentBridgeInstallPhase::AgentBridgeInstallPhase(Case which) : case_(which) {
    if (which == Case::failed) throw std::invalid_argument("a failed install phase needs its failure");
}

AgentBridgeInstallPhase AgentBridgeInstallPhase::failed(AgentBridgeInstallFailure failure) {
    AgentBridgeInstallPhase phase(Case::idle);
    phase.case_ = Case::failed;
    phase.failure_ = std::move(failure);
    return phase;
}

std::string_view AgentBridgeInstallPhase::caseName(Case which) noexcept { return core::textOf(kNames, which); }

nlohmann::json AgentBridgeInstallPhase::progressData(AgentEngine engine) const {
    return nlohmann::json{{"engine", std::string(rawValue(engine))}, {"phase", std::string(caseName(case_))}};
}

}  // namespace lumorra::mackit
