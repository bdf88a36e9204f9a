/*
 * Gives each state of the privacy pill its look, wording and accessibility texts. Nearly
 * everything is read from one table indexed by the pill's value, so a change of appearance is a
 * change of a row. The accessibility label and hint are put together from a row's text and phrases
 * shared by all pills.
 */
#include "LumorraRemoteProtocol/privacy/RemotePrivacyPill.h"

#include "text/BilingualText.h"
#include "wire/WireEnum.h"

#include <array>
#include <cstddef>

namespace lumorra::protocol {

namespace {

using Pill = RemotePrivacyPill;
using Style = RemotePrivacyPillStyle;
using detail::BilingualText;

// One row holds all that the functions below report about a pill, apart from the shared phrases.
struct PillFacts {
    Pill pill;
    std::string_view name;
    Style style;
    // Also decides isEnabled, so setting it for a row disables that pill.
    bool showsProgress;
    std::string_view systemImage;
    BilingualText title;
    BilingualText state;   // of the accessibility label
    BilingualText action;  // of the accessibility hint; empty for none
};

// In declaration order of the cases.
constexpr std::array<PillFacts, 9> kPills{{
    {Pill::unsupported, "unsupported", Style::muted, false, "eye", {"Privacy", "防窥"},
     {"Not supported on this computer", "这台电脑暂不支持"}, {"Tap for details", "点按查看原因"}},
    {Pill::unknown, "unknown", Style::muted, false, "eye", {"Privacy", "防窥"}, {"Not confirmed", "暂时无法确认"},
     {"Tap to check again", "点按重新确认"}},
    {Pill::awaiting, "awaiting", Style::plain, true, "eye", {"Privacy", "防窥"}, {"Loading", "正在读取"}, {}},
    {Pill::stateMissing, "stateMissing", Style::muted, false, "exclamationmark.circle", {"Privacy", "防窥"},
     {"No status from the computer", "未收到电脑状态"}, {"Tap to retry", "点按重试"}},
    {Pill::turningOn, "turningOn", Style::plain, true, "eye", {"Turning on", "开启中"}, {"Turning on", "开启中"}, {}},
    {Pill::turningOff, "turningOff", Style::plain, true, "eye", {"Turning off", "关闭中"}, {"Turning off", "关闭中"}, {}},
    {Pill::on, "on", Style::filled, false, "eye.slash.fill", {"Privacy on", "防窥中"}, {"On", "已开启"},
     {"Tap to turn off", "点按关闭"}},
    {Pill::off, "off", Style::plain, false, "eye", {"Privacy", "防窥"}, {"Off", "已关闭"}, {"Tap to turn on", "点按开启"}},
    {Pill::failed, "failed", Style::warning, false, "exclamationmark.triangle.fill", {"Privacy failed", "防窥失效"},
     {"Not in effect", "失效"}, {"Tap to retry", "点按重试"}},
}};

// Holds each row to the index equal to its pill's value, which facts depends on. A row out of
// place would show one state with the look and texts of another. A pill added at the end needs a
// row too, as only existing rows are compared.
constexpr bool inDeclarationOrder() {
    for (std::size_t i = 0; i < kPills.size(); ++i)
        if (static_cast<std::size_t>(kPills[i].pill) != i) return false;
    return true;
}
static_assert(inDeclarationOrder());

const PillFacts& facts(Pill pill) noexcept { return kPills[static_cast<std::size_t>(pill)]; }

constexpr BilingualText kLabelPrefix{"Host privacy screen, ", "被控端防窥，"};
// Each language carries its own punctuation, and the English form includes the space after it.
constexpr BilingualText kHintSeparator{". ", "，"};
constexpr BilingualText kHoldPhrase{"Touch and hold for security settings", "长按打开安全设置"};

constexpr detail::WireTextTable<Style, 4> kStyles{{
    {Style::muted, "muted"},
    {Style::plain, "plain"},
    {Style::filled, "filled"},
    {Style::warning, "warning"},
}};

}  // namespace

std::string_view toWireText(Pill pill) noexcept { return facts(pill).name; }
std::string_view toWireText(Style style) noexcept { return detail::wireText(kStyles, style); }

Style style(Pill pill) noexcept { return facts(pill).style; }
bool showsProgress(Pill pill) noexcept { return facts(pill).showsProgress; }
// A pill is disabled exactly while it shows progress: awaiting, turningOn and turningOff.
bool isEnabled(Pill pill) noexcept { return !facts(pill).showsProgress; }
std::string_view systemImage(Pill pill) noexcept { return facts(pill).systemImage; }

std::string_view title(Pill pill, RemoteChineseFlag chinese) noexcept { return facts(pill).title.in(chinese); }

// For the pill on, the English label is "Host privacy screen, On".
std::string accessibilityLabel(Pill pill, RemoteChineseFlag chinese) {
    std::string label(kLabelPrefix.in(chinese));
    label += facts(pill).state.in(chinese);
    return label;
}

std::string accessibilityHint(Pill pill, RemoteChineseFlag chinese) {
    const BilingualText& action = facts(pill).action;
    // Without an action the separator must go too, or the hint would begin with punctuation. In
    // English, turningOn gives just "Touch and hold for security settings", while on gives "Tap to
    // turn off. Touch and hold for security settings".
    if (action.empty()) return std::string(kHoldPhrase.in(chinese));
    std::string hint(action.in(chinese));
    hint += kHintSeparator.in(chinese);
    hint += kHoldPhrase.in(chinese);
    return hint;
}

}  // namespace lumorra::protocol
