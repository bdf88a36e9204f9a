/*
 * Lays out and paints a bar with a dot, a title, a detail text and buttons, in a panel of the
 * cover window server. apply() drives it: it rebuilds the buttons if needed, composes the drawing
 * around their rectangles and hands the result to the server. A press comes back as a tag, which
 * is the button's index in buttons_, and goes on to onAction_ as that button's action. Widths are
 * measured by the server, so layout depends on its text metrics.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentBarView.h"

#include <algorithm>

namespace lumorra::host {

namespace {

using platform::CoverColor;
using platform::CoverDrawing;
using platform::CoverRoundedRect;
using platform::CoverText;
using Policy = HostAgentIndicatorPolicy;

constexpr double kInsetLeft = 14, kInsetRight = 8, kSpacing = 8, kButtonSpacing = 6, kDot = 8;
constexpr double kTitleSize = 13, kDetailSize = 12, kButtonSize = 12, kButtonPadding = 12;
constexpr int kSemibold = 600, kRegular = 400;
const std::string kEllipsis = "\u2026";

CoverColor withAlpha(CoverColor color, double alpha) {
    color.alpha = alpha;
    return color;
}

// The text cut at the tail, code point by code point, until it fits `width` with an ellipsis.
std::string fitted(const std::string& text, double width, double size, int weight,
                   platform::CoverWindowServer& server) {
    if (server.textWidth(text, size, weight) <= width) return text;
    std::string cut = text;
    // "Stop" is tried as "Sto…", "St…", "S…" and at last the ellipsis alone. If even that is too
    // wide, the result is empty.
    while (!cut.empty()) {
        // Drop the last code point: its continuation bytes, then its first byte.
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
        if (!cut.empty()) cut.pop_back();
        if (server.textWidth(cut + kEllipsis, size, weight) <= width) return cut + kEllipsis;
    }
    return std::string();
}

}  // namespace

// A translucent layer, dark on amber and light otherwise. Pressing wins over hovering: on the dark
// bar the alpha goes from 0.14 to 0.252 when hovered and 0.364 when pressed.
CoverColor HostIndicatorButton::background() const {
    double alpha = onAmber ? 0.10 : 0.14;
    if (pressing) alpha *= 2.6;
    else if (hovering) alpha *= 1.8;
    return onAmber ? CoverColor::white(0, alpha) : CoverColor::white(1, alpha);
}

// Depends on hovering alone; a pressed button that is not hovered gets no border.
std::optional<CoverColor> HostIndicatorButton::border() const {
    if (!hovering) return std::nullopt;
    return onAmber ? CoverColor::white(0, 0.25) : CoverColor::white(1, 0.25);
}

// Puts the view under shared ownership, which weak_from_this() in rebuildButtons() needs. Without
// it the press handler could never lock the view.
std::shared_ptr<HostAgentBarView> HostAgentBarView::create(std::shared_ptr<platform::CoverWindowServer> server,
                                                           platform::CoverWindowServer::Panel panel, double width) {
    return std::shared_ptr<HostAgentBarView>(new HostAgentBarView(std::move(server), panel, width));
}

// Adds a blank drawing view of the bar's size; content and buttons come with the first apply().
HostAgentBarView::HostAgentBarView(std::shared_ptr<platform::CoverWindowServer> server,
                                   platform::CoverWindowServer::Panel panel, double width)
    : server_(std::move(server)), panel_(panel), width_(width) {
    CoverDrawing empty;
    empty.width = width_;
    empty.height = Policy::barHeight;
    view_ = server_->addDrawingView(panel_, empty);
}

HostAgentBarView::~HostAgentBarView() = default;

void HostAgentBarView::apply(const Policy::Copy& copy, const std::string& locale, bool animated, bool reduceMotion) {
    const bool keep = tint_ == copy.tint && buttonLocale_ == locale && buttons_.size() == copy.actions.size();
    if (!keep) rebuildButtons(copy, locale);
    // Stored only after the comparison above, which needs the values from the previous call.
    tint_ = copy.tint;
    buttonLocale_ = locale;
    // Pulses only on the dark bar, only with a stop button, and never when reduced motion is asked
    // for.
    pulsing_ = copy.tint == Tint::dark && !reduceMotion &&
               std::find(copy.actions.begin(), copy.actions.end(), Action::stop) != copy.actions.end();
    // Has to follow the rebuild, because the text is fitted to the left edge of the first button.
    const CoverDrawing painted = drawing(copy);
    // The animation block gets copies and not `this`, so it does not depend on the view still
    // existing when it runs.
    const auto server = server_;
    const auto panel = panel_;
    const auto view = view_;
    const CoverColor background = copy.tint == Tint::amber ? amber : dark;
    server_->animate(animated ? 0.2 : 0, [server, panel, view, background, painted] {
        server->setBackground(panel, background);
        if (view) server->setDrawing(*view, painted);
    }, {});
}

// Measures all the buttons first, since placing them from the right needs each width. The new
// buttons start without hover or press state.
void HostAgentBarView::rebuildButtons(const Policy::Copy& copy, const std::string& locale) {
    buttons_.clear();
    const bool onAmber = copy.tint == Tint::amber;
    std::vector<double> widths;
    for (const Action action : copy.actions) {
        HostIndicatorButton button;
        button.action = action;
        button.title = Policy::buttonTitle(action, locale);
        button.onAmber = onAmber;
        // Padding goes on both sides: a label 40 wide needs 40 + 2 * 12 = 64, or minWidth if that
        // is larger.
        widths.push_back(std::max(HostIndicatorButton::minWidth,
                                  server_->textWidth(button.title, kButtonSize, kSemibold) + 2 * kButtonPadding));
        buttons_.push_back(std::move(button));
    }
    // Laid out from the right edge leftwards, in display order.
    double right = width_ - kInsetRight;
    // Counts down to 0 without wrapping the unsigned index. In a bar 600 wide with buttons of 60
    // and 80, the last starts at 592 - 80 = 512 and the first at 512 - 6 - 60 = 446.
    for (std::size_t i = buttons_.size(); i-- > 0;) {
        const double x = right - widths[i];
        buttons_[i].rect = {x, (Policy::barHeight - HostIndicatorButton::height) / 2, widths[i], HostIndicatorButton::height};
        right = x - kButtonSpacing;
    }
    std::vector<platform::CoverButton> targets;
    for (std::size_t i = 0; i < buttons_.size(); ++i) targets.push_back({static_cast<int>(i), buttons_[i].rect});
    // A weak pointer, so that the handler held by the server does not keep the view alive.
    std::weak_ptr<HostAgentBarView> weak = weak_from_this();
    server_->setButtons(panel_, std::move(targets), [weak](platform::CoverPress press) {
        const auto self = weak.lock();
        // A press can arrive after the view is gone, or with a tag that no longer fits the current
        // buttons; both are dropped.
        if (!self || press.tag < 0 || static_cast<std::size_t>(press.tag) >= self->buttons_.size()) return;
        if (self->onAction_) self->onAction_(self->buttons_[static_cast<std::size_t>(press.tag)].action, press.userData);
    });
}

CoverDrawing HostAgentBarView::drawing(const Policy::Copy& copy) const {
    const bool onAmber = copy.tint == Tint::amber;
    const CoverColor textColor = onAmber ? nearBlack : CoverColor::white(1);
    const double height = Policy::barHeight;
    CoverDrawing out;
    out.width = width_;
    out.height = height;
    out.items.emplace_back(CoverRoundedRect{{0, 0, width_, height}, 12, onAmber ? amber : dark, std::nullopt, 0});
    out.items.emplace_back(
        CoverRoundedRect{{kInsetLeft, (height - kDot) / 2, kDot, kDot}, kDot / 2, onAmber ? nearBlack : amber, std::nullopt, 0});

    // The detail gives way first, then the title.
    const double textLeft = kInsetLeft + kDot + kSpacing;
    const double buttonsLeft = buttons_.empty() ? width_ - kInsetRight : buttons_.front().rect.x;
    // The text starts at 14 + 8 + 8 = 30. With the first button at 446 the room is 446 - 8 - 30 =
    // 408; in a bar crowded with buttons it stops at 0.
    const double room = std::max(0.0, buttonsLeft - kSpacing - textLeft);
    const std::string title = fitted(copy.title, room, kTitleSize, kSemibold, *server_);
    const double titleWidth = server_->textWidth(title, kTitleSize, kSemibold);
    // Takes 1.2 times the font size as the line height to centre the text, so 15.6 for the title.
    out.items.emplace_back(CoverText{textLeft, (height - 1.2 * kTitleSize) / 2, title, kTitleSize, kSemibold, textColor});
    if (!copy.detail.empty()) {
        const double detailLeft = textLeft + titleWidth + kSpacing;
        // Gets what the title left over: with room for 408 and a title of 200, 408 - 200 - 8 = 200
        // remain. A title that fills the room makes this negative, hence the floor at 0, and an
        // empty result is not drawn.
        const std::string detail = fitted(copy.detail, std::max(0.0, textLeft + room - detailLeft), kDetailSize, kRegular, *server_);
        if (!detail.empty())
            out.items.emplace_back(CoverText{detailLeft, (height - 1.2 * kDetailSize) / 2, detail, kDetailSize, kRegular,
                                             withAlpha(textColor, 0.72)});
    }
    for (const auto& button : buttons_) {
        const auto border = button.border();
        out.items.emplace_back(CoverRoundedRect{button.rect, 7, button.background(), border, border ? 1.0 : 0.0});
        // Measured again to centre the label, because the button may be wider than its text and
        // padding.
        const double labelWidth = server_->textWidth(button.title, kButtonSize, kSemibold);
        out.items.emplace_back(CoverText{button.rect.x + (button.rect.width - labelWidth) / 2,
                                         button.rect.y + (button.rect.height - 1.2 * kButtonSize) / 2, button.title,
                                         kButtonSize, kSemibold, button.onAmber ? nearBlack : CoverColor::white(1)});
    }
    return out;
}

}  // namespace lumorra::host
