#pragma once

#include "LumorraMacKit/tunnel/HermesConfigSummary.h"
#include "LumorraMacKit/tunnel/HermesSecretsPresence.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

namespace HermesConfigParser {
// None when the file is not acceptable. With a secret store's presence the credentials are the
// store's; without one the file must carry its own relay token.
std::optional<HermesConfigSummary> parse(std::span<const std::uint8_t> bytes,
                                         std::optional<HermesSecretsPresence> secrets);
// Two or more of a-z, 0-9 and "-", not starting or ending with "-".
bool isValidSubdomain(std::string_view text);
}  // namespace HermesConfigParser

}  // namespace lumorra::mackit
