#pragma once

#include "LumorraRemoteProtocol/keyboard/RemoteComputerKeyboardKey.h"
#include "LumorraRemoteProtocol/wire/RemoteTargetPlatform.h"

#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The keys of the on-screen computer keyboard: a page of letters, digits and punctuation, a page of
// function, editing and arrow keys, and a row of sticky modifiers.
namespace RemoteComputerKeyboard {

using Row = std::vector<RemoteComputerKeyboardKey>;

const std::vector<Row>& letterPageRows();
// As for a platform with no variant: "ins" reads "Ins", "fwd-del" sends 51.
const std::vector<Row>& functionPageRows();
const Row& modifierKeys();

// macOS labels "ins" "Help"; windows and linux send 117 for "fwd-del".
std::vector<Row> functionPageRows(RemoteTargetPlatform platform);
// Off macOS: "Ctrl", "Alt", and "Win" (windows) or "Meta" for the command key.
Row modifierKeys(RemoteTargetPlatform platform);

// The key of one user-perceived character: an ASCII letter (either case) or digit, or line feed for
// return. Anything else, also a text of more than one character, has none. Letters are lower-cased
// in ASCII only, so a non-ASCII letter never maps to a Latin key.
std::optional<RemoteComputerKeyboardKey> key(std::string_view character);

}  // namespace RemoteComputerKeyboard

}  // namespace lumorra::protocol
