#pragma once

#include "LumorraMacKit/bridgeservice/AgentBridgeLaunchdServiceIdentity.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumorra::mackit {

// A job's property list as the adoption journal compares it: dictionaries as objects, arrays, texts,
// booleans and numbers as themselves, dates, data and nesting deeper than 64 as null. Bytes that are no
// property list, or whose texts or dictionary keys hold a NUL, throw core::Error "bridge_job_plist_invalid"
// naming `source`.
nlohmann::json adoptionJobPlist(std::span<const std::uint8_t> bytes, const std::filesystem::path& source);

// What a bootstrap of the list at `source` loads: a dictionary with a text "Label" and a non-empty
// "ProgramArguments" of texts, the first of them the program; "EnvironmentVariables" when it is a
// dictionary of texts, else none. No process id. None for any other list.
std::optional<AgentBridgeLaunchdServiceIdentity> bootstrappedAdoptionJob(const nlohmann::json& plist,
                                                                         const std::string& source);

}  // namespace lumorra::mackit
