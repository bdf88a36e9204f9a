#pragma once

// Text rules shared by the protocol's validations.

#include <string_view>

namespace lumorra::protocol::detail {

// 36 characters in the 8-4-4-4-12 form of hexadecimal digits, either case.
bool isUuidText(std::string_view text) noexcept;

// Well-formed UTF-8 without a scalar of general category Cc or Cf.
bool hasNoControlCharacter(std::string_view text) noexcept;

// A device, display or surface identifier: 1 to 256 UTF-8 bytes without a control character.
bool isAgentIdentifier(std::string_view text) noexcept;

// RemoteWireError invalid_wire_value naming `field` unless the text is a UUID / an agent identifier.
void requireUuid(std::string_view text, std::string_view field);
void requireAgentIdentifier(std::string_view text, std::string_view field);

}  // namespace lumorra::protocol::detail
