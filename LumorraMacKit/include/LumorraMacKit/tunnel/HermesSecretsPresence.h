#pragma once

namespace lumorra::mackit {

// Which Hermes secrets there are, for the tunnel's probe: a relay token alone, one with an API key,
// nothing stored, or a store that could not be read.
enum class HermesSecretsPresence { tokenOnly, tokenAndAPIKey, missing, unavailable };

}  // namespace lumorra::mackit
