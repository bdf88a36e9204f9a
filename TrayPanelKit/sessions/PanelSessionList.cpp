#include "TrayPanelKit/panel/PanelController.h"

#include "TrayPanelKit/controls/PanelButton.h"
#include "TrayPanelKit/controls/PanelLabel.h"
#include "TrayPanelKit/ui/ScrollView.h"
#include "TrayPanelKit/ui/SearchFieldView.h"
#include "TrayPanelKit/ui/StackView.h"

#include "window/MacKeyCodes.h"
#include "window/TrayWindow.h"

#include <algorithm>

namespace lumorra::tray {

namespace {

constexpr double kCaptionSpacing = 6;
constexpr double kCaptionFont = 11;
constexpr double kCaptionHeightWithButton = 34;
constexpr double kCaptionHeight = 20;
constexpr double kSearchFont = 13;
constexpr double kSearchHeight = 30;
constexpr double kChildIndent = 16;
constexpr double kSubheadingHeight = 30;
constexpr double kSubheadingFont = 12;
constexpr double kNoticeHeight = 32;
constexpr double kNoticeFont = 12;
constexpr double kHeightPerView = 35;
constexpr double kListMinimum = 32;
constexpr double kListMaximum = 194;
constexpr double kRefitThreshold = 50;

std::vector<std::string> phrases(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find("  ", start);
        std::string part = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!part.empty()) out.push_back(std::move(part));
        if (at == std::string::npos) break;
        start = at + 2;
    }
    if (out.empty()) out.push_back(text);
    return out;
}

ui::Color secondary() { return ui::Color::system(ui::SystemColor::secondaryLabel); }

}  // namespace

std::shared_ptr<ui::View> PanelController::sessionCaption(const std::string& text, const std::optional<PanelEntry>& newSession) {
    auto line = std::make_shared<ui::StackView>(ui::StackView::Orientation::horizontal);
    line->spacing = kCaptionSpacing;
    line->alignment = ui::StackView::Alignment::center;
    const std::vector<std::string> parts = phrases(text);
    line->addArrangedSubview(panelLabel(parts.front(), kCaptionFont, secondary()));
    if (parts.size() >= 2)
        line->addArrangedSubview(panelLabel(parts.back(), kCaptionFont, ui::Color::system(ui::SystemColor::tertiaryLabel)));
    line->addFlexibleSpacer();
    if (newSession) {
        PanelRowStyle compact;
        compact.compact = true;
        line->addArrangedSubview(row(*newSession, compact));
    }
    line->fixedHeight = newSession ? kCaptionHeightWithButton : kCaptionHeight;
    return line;
}

std::shared_ptr<ui::SearchFieldView> PanelController::makeSearchField() {
    auto field = std::make_shared<ui::SearchFieldView>();
    field->setText(state_.query);
    field->fontSize = kSearchFont;
    field->height = kSearchHeight;
    const bool english = model_ && model_->language == "en";
    field->placeholder = english ? "Search sessions" : "搜索会话";
    field->setAccessibility({field->placeholder, "", "searchField", ""});
    // A field of an older content may still report (as it resigns); only the current one counts.
    const std::weak_ptr<PanelController> weak = weak_from_this();
    const std::weak_ptr<ui::SearchFieldView> weakField = field;
    const auto current = [weak, weakField]() -> std::shared_ptr<PanelController> {
        auto self = weak.lock();
        const auto shown = weakField.lock();
        return self && shown && self->search_ == shown ? self : nullptr;
    };
    field->onChange = [current](const std::string&) {
        if (auto self = current()) self->controlTextDidChange();
    };
    field->onEndEditing = [current] {
        if (auto self = current()) self->controlTextDidEndEditing();
    };
    field->onCommand = [current](int keyCode) {
        auto self = current();
        if (!self) return false;
        const TextCommand command = keyCode == kKeyCodeDown     ? TextCommand::moveDown
                                    : keyCode == kKeyCodeEscape ? TextCommand::cancel
                                                                : TextCommand::other;
        return self->doCommandBy(command);
    };
    return field;
}

void PanelController::controlTextDidChange() {
    state_.query = search_ ? search_->text() : std::string();
    if (search_ && !search_->markedText().empty()) return;
    if (!model_) return;
    if (renderedRevision_ != model_->revision) {
        rebuild(false);
        return;
    }
    if (model_->panel) {
        renderSessions(model_->panel->sessions);
        resizeList();
        // A new filter starts at its first match, not at the scroll point of the list before it.
        if (listScroll_) listScroll_->scrollTo({});
    }
}

void PanelController::controlTextDidEndEditing() {
    if (model_ && renderedRevision_ != model_->revision) rebuild(false);
}

bool PanelController::doCommandBy(TextCommand command) {
    switch (command) {
        case TextCommand::moveDown:
            if (sessionButtons_.empty()) return false;
            panel_->makeFirstResponder(sessionButtons_.front());
            return true;
        case TextCommand::cancel: hide(true); return true;
        case TextCommand::other: return false;
    }
    return false;
}

void PanelController::renderSessions(const std::vector<PanelEntry>& sessions) {
    if (!sessionStack_) return;
    sessionStack_->removeAllArrangedSubviews();
    sessionButtons_.clear();
    const std::vector<PanelEntry> listed(sessions.begin() + std::min<std::ptrdiff_t>(1, std::ssize(sessions)), sessions.end());
    const std::vector<PanelEntry> visible = state_.visible(listed);
    if (visible.empty()) {
        auto notice = panelLabel(!model_ || model_->language == "en" ? "No matching sessions" : "没有匹配的会话", kNoticeFont, secondary());
        notice->fixedHeight = kNoticeHeight;
        sessionStack_->addArrangedSubview(notice);
    } else {
        // One copy for every folder row of this fill: its press re-renders from what it was built from.
        const auto remembered = std::make_shared<const std::vector<PanelEntry>>(sessions);
        const std::optional<std::int64_t> builtAt = model_ ? std::optional(model_->revision) : std::nullopt;
        const std::weak_ptr<PanelController> weak = weak_from_this();
        for (const PanelEntry& entry : visible) {
            if (entry.type == "submenu") {
                const bool open = state_.isExpanded(entry);
                PanelRowStyle folder;
                folder.title = entry.title();
                folder.icon = "folder";
                folder.disclosure = open;
                folder.onPress = [weak, entry, builtAt, remembered] {
                    if (auto self = weak.lock()) self->toggleFolder(entry, builtAt, remembered);
                };
                auto button = row(entry, folder);
                ui::Accessibility accessibility = button->accessibility();
                accessibility.value = open ? "expanded" : "collapsed";
                button->setAccessibility(std::move(accessibility));
                sessionStack_->addArrangedSubview(button);
                if (open) {
                    for (const PanelEntry& child : state_.children(entry)) appendSession(child, kChildIndent, *sessionStack_);
                }
            } else if (entry.type == "item") {
                appendSession(entry, 0, *sessionStack_);
            } else if (entry.type == "caption") {
                auto caption = panelLabel(entry.title(), kSubheadingFont, secondary());
                caption->fixedHeight = kSubheadingHeight;
                sessionStack_->addArrangedSubview(caption);
            }
        }
    }
    if (listScroll_)
        listScroll_->fixedHeight = std::clamp(static_cast<double>(sessionStack_->arrangedSubviews().size()) * kHeightPerView,
                                              kListMinimum, kListMaximum);
}

void PanelController::appendSession(const PanelEntry& entry, double indent, ui::StackView& stack) {
    PanelRowStyle style;
    style.indent = indent;
    auto button = row(entry, style);
    const std::weak_ptr<PanelController> weak = weak_from_this();
    const PanelButton* self = button.get();
    button->onMove = [weak, self](bool down) {
        if (auto owner = weak.lock()) owner->moveFocus(self, down);
    };
    stack.addArrangedSubview(button);
    sessionButtons_.push_back(std::move(button));
}

void PanelController::moveFocus(const PanelButton* from, bool down) {
    const auto at = std::find_if(sessionButtons_.begin(), sessionButtons_.end(),
                                 [from](const std::shared_ptr<PanelButton>& each) { return each.get() == from; });
    if (at == sessionButtons_.end()) return;
    const std::ptrdiff_t index = std::clamp<std::ptrdiff_t>((at - sessionButtons_.begin()) + (down ? 1 : -1), 0,
                                                            std::ssize(sessionButtons_) - 1);
    const std::shared_ptr<PanelButton> target = sessionButtons_[static_cast<std::size_t>(index)];
    panel_->makeFirstResponder(target);
    if (listScroll_) {
        listScroll_->layout();
        if (sessionStack_) sessionStack_->layout();
        listScroll_->scrollToVisible(target->frame());
    }
}

void PanelController::toggleFolder(const PanelEntry& entry, std::optional<std::int64_t> builtAt,
                                   const std::shared_ptr<const std::vector<PanelEntry>>& sessions) {
    // A row of a list that a newer model has outdated does nothing.
    if ((model_ ? std::optional(model_->revision) : std::nullopt) != builtAt) return;
    const bool open = state_.toggle(entry);
    if (entry.folderId && model_ && model_->panel)
        emit({{"event", std::string("folder")},
              {"scope", model_->panel->scope},
              {"folderId", *entry.folderId},
              {"collapsed", !open}});
    renderSessions(*sessions);
    resizeList();
}

void PanelController::resizeList() {
    const std::shared_ptr<ui::View> content = panel_->contentView();
    if (!content) return;
    content->layout();
    if (content->subviews().empty()) return;
    const double height = content->subviews().front()->fittingSize().height;
    if (height <= kRefitThreshold) return;
    const ui::Rect frame = panel_->frame();
    panel_->setFrame({frame.x, frame.y, kWidth, height});
    position();
}

}  // namespace lumorra::tray
