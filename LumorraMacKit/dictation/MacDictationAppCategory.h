#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The kind of program a dictated text goes into, by its bundle identifier; the text form is the name the
// UI shell is told.
enum class MacDictationAppCategory { code, terminal, chat, email, document, other };

inline constexpr std::array<MacDictationAppCategory, 6> allDictationAppCategories{
    MacDictationAppCategory::code,     MacDictationAppCategory::terminal, MacDictationAppCategory::chat,
    MacDictationAppCategory::email,    MacDictationAppCategory::document, MacDictationAppCategory::other};

std::string_view toText(MacDictationAppCategory category);
std::optional<MacDictationAppCategory> dictationAppCategoryFromText(std::string_view text);

// The programs known by their exact bundle identifier.
const std::map<std::string, MacDictationAppCategory, std::less<>>& dictationAppCategoryExact();

// Absent or empty → other; then the exact table; then every JetBrains IDE is a code editor.
MacDictationAppCategory dictationAppCategory(std::optional<std::string_view> bundleId);

}  // namespace lumorra::mackit
