/*
 * Builds the pages of an on-screen computer keyboard, each key with an id, labels and a Mac key
 * code. A base layout for each page and for the modifiers is built on first use and then shared by
 * reference. The platform overloads return copies in which a few labels or codes are changed.
 * Those changes find their keys by id, so renaming an id in a layout without renaming it there
 * would silently drop the change.
 */
#include "LumorraRemoteProtocol/keyboard/RemoteComputerKeyboard.h"

#include "LumorraRemoteProtocol/input/RemoteMacKeyCode.h"

#include <array>
#include <string>
#include <utility>

namespace lumorra::protocol::RemoteComputerKeyboard {

namespace {

using Key = RemoteComputerKeyboardKey;
namespace Code = RemoteMacKeyCode;

// Codes follow the position of keys on a Mac keyboard, not the alphabet or number order, so '6' is
// 22 and '5' is 23. The table is searched by character, and letters must be in lower case to be
// found.
constexpr std::array<std::pair<char, std::uint16_t>, 36> kCharacterCodes{{
    {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},  {'c', 8},
    {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17}, {'1', 18},
    {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'9', 25}, {'7', 26}, {'8', 28}, {'0', 29},
    {'o', 31}, {'u', 32}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'k', 40}, {'n', 45}, {'m', 46},
}};

// These two touch only ASCII letters and do not depend on the locale, as std::tolower and
// std::toupper would.
char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The key gets no separate shift label.
Key plain(std::string id, std::string label, std::uint16_t code) { return Key{std::move(id), std::move(label), std::nullopt, code}; }

Key shifted(std::string id, std::string shiftLabel, std::uint16_t code) {
    // The id doubles as the label and is copied here because the next line moves it away.
    std::string label = id;
    return Key{std::move(id), std::move(label), std::move(shiftLabel), code};
}

Key functionKeyNumber(int n, std::uint16_t code) {
    return Key{"f" + std::to_string(n), "F" + std::to_string(n), std::nullopt, code, std::nullopt, true};
}
// Serves keys 1 to 12. Keys 13 to 15 have to pass their code themselves, since the lookup answers
// f1 for numbers above 12.
Key functionKeyNumber(int n) { return functionKeyNumber(n, Code::functionKey(n)); }

Key modifier(std::string id, std::string label, std::uint16_t code, RemoteKeyModifiers latched) {
    return Key{std::move(id), std::move(label), std::nullopt, code, latched};
}

// The keys of a row of letters or digits, each from the character table.
Row characterKeys(std::string_view characters) {
    Row row;
    // The view covers the loop variable for this one call. The "?" key would stand in for a
    // character missing from the table, which none of the rows below contain.
    for (char c : characters) row.push_back(key(std::string_view(&c, 1)).value_or(plain("?", "?", 0)));
    return row;
}

Row withKeys(Row row, std::initializer_list<Key> tail) {
    // The elements of an initializer_list are const, so the keys are copied in, not moved.
    row.insert(row.end(), tail);
    return row;
}

// The first row is spelled out because punctuation is not in the character table. Letters and
// digits come from that table and so carry no shift label.
std::vector<Row> makeLetterPageRows() {
    return {
        {shifted("-", "_", 27), shifted("=", "+", 24), shifted("[", "{", 33), shifted("]", "}", 30),
         shifted("\\", "|", 42), shifted(";", ":", 41), shifted("'", "\"", 39), shifted(",", "<", 43),
         shifted(".", ">", 47), shifted("/", "?", 44)},
        characterKeys("1234567890"),
        characterKeys("qwertyuiop"),
        withKeys(characterKeys("asdfghjkl"), {plain("delete", "⌫", Code::deleteKey)}),
        withKeys(characterKeys("zxcvbnm"), {plain("space", "Space", Code::space), plain("return", "Enter", Code::returnKey)}),
    };
}

// The blank key fills the place beside the up arrow so that the row keeps six keys like the
// others. Its code 0 is also the code of the letter a, so it has to be told apart by its id or
// empty label.
std::vector<Row> makeFunctionPageRows() {
    return {
        {plain("esc", "Esc", Code::escape), plain("tab", "Tab", Code::tab), shifted("`", "~", 50),
         functionKeyNumber(13, Code::f13), functionKeyNumber(14, Code::f14), functionKeyNumber(15, Code::f15)},
        {functionKeyNumber(1), functionKeyNumber(2), functionKeyNumber(3), plain("ins", "Ins", Code::help),
         plain("home", "Home", Code::home), plain("pgup", "PgUp", Code::pageUp)},
        {functionKeyNumber(4), functionKeyNumber(5), functionKeyNumber(6), plain("fwd-del", "Del", Code::deleteKey),
         plain("end", "End", Code::end), plain("pgdn", "PgDn", Code::pageDown)},
        {functionKeyNumber(7), functionKeyNumber(8), functionKeyNumber(9), plain("caps", "Caps", Code::capsLock),
         plain("up", "▲", Code::upArrow), plain("blank-up", "", 0)},  // a spacer beside the up arrow
        {functionKeyNumber(10), functionKeyNumber(11), functionKeyNumber(12), plain("left", "◀", Code::leftArrow),
         plain("down", "▼", Code::downArrow), plain("right", "▶", Code::rightArrow)},
    };
}

Row makeModifierKeys() {
    return {modifier("ctrl", "Control", Code::control, RemoteKeyModifiers::control()),
            modifier("shift", "Shift", Code::shift, RemoteKeyModifiers::shift()),
            modifier("opt", "Option", Code::option, RemoteKeyModifiers::option()),
            modifier("cmd", "⌘", Code::command, RemoteKeyModifiers::command())};
}

// Applies `change` to every key of the rows.
template <class Change>
std::vector<Row> adapted(std::vector<Row> rows, Change change) {
    // The rows were taken by value, so the changes stay in this copy and the shared base layouts
    // keep their content.
    for (Row& row : rows)
        for (Key& key : row) change(key);
    return rows;
}

}  // namespace

const std::vector<Row>& letterPageRows() {
    // Initialisation of a local static happens once, even with several threads calling, and the
    // reference stays valid for the rest of the program.
    static const std::vector<Row> rows = makeLetterPageRows();
    return rows;
}

const std::vector<Row>& functionPageRows() {
    static const std::vector<Row> rows = makeFunctionPageRows();
    return rows;
}

const Row& modifierKeys() {
    static const Row keys = makeModifierKeys();
    return keys;
}

std::vector<Row> functionPageRows(RemoteTargetPlatform platform) {
    switch (platform) {
        case RemoteTargetPlatform::macOS:
            return adapted(functionPageRows(), [](Key& key) {
                // The key already sends the code of the Help key, so the label alone changes.
                if (key.id == "ins") key.label = "Help";
            });
        case RemoteTargetPlatform::windows:
        case RemoteTargetPlatform::linux:
            return adapted(functionPageRows(), [](Key& key) {
                // The base layout gives this key the same code as the delete key of the letter
                // page; on these platforms it sends forward delete.
                if (key.id == "fwd-del") key.keyCode = Code::forwardDelete;
            });
        case RemoteTargetPlatform::unknown:
            // An unknown platform gets a plain copy of the base page.
            break;
    }
    return functionPageRows();
}

Row modifierKeys(RemoteTargetPlatform platform) {
    if (platform == RemoteTargetPlatform::macOS) return modifierKeys();
    // Linux and an unknown platform share the "Meta" label.
    const char* commandLabel = platform == RemoteTargetPlatform::windows ? "Win" : "Meta";
    // The modifiers are wrapped as a page of one row to go through adapted, and front takes that
    // row out again. It is copied into the result before the temporary page is destroyed. Ids and
    // codes stay the same on each platform.
    return adapted({modifierKeys()}, [&](Key& key) {
        if (key.id == "ctrl") key.label = "Ctrl";
        if (key.id == "opt") key.label = "Alt";
        if (key.id == "cmd") key.label = commandLabel;
    }).front();
}

// Both cases of a letter give the same key: 'a' and 'A' each yield id "a", label "A" and code 0.
// Punctuation and the space are not found here, although the letter page has keys for them.
std::optional<RemoteComputerKeyboardKey> key(std::string_view character) {
    if (character == "\n") return plain("return", "Enter", Code::returnKey);
    // Every key of the table is one ASCII byte; a longer character never lower-cases (in ASCII) to one.
    if (character.size() != 1) return std::nullopt;
    const char lower = asciiLower(character.front());
    for (const auto& [c, code] : kCharacterCodes)
        if (c == lower) return plain(std::string(1, lower), std::string(1, asciiUpper(lower)), code);
    return std::nullopt;
}

}  // namespace lumorra::protocol::RemoteComputerKeyboard
