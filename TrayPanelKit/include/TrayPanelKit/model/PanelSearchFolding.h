#pragma once

#include <string>
#include <string_view>

namespace lumorra::tray {

// The session search's containment, standing in for the platform's localized standard containment:
// both sides are case-folded (full folding, so "ß" reads as "ss"), decomposed (NFD) and stripped of
// non-spacing marks, then compared as a substring. It does not depend on the current locale.
// Ill-formed UTF-8 reads as U+FFFD.
std::u16string searchFolded(std::string_view utf8);
bool searchContains(std::string_view text, std::string_view query);

}  // namespace lumorra::tray
