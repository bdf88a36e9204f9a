/*
 * Builds the panel's whole view tree from the current model and swaps it into the window. rebuild
 * saves the typing and scroll state, fills a fresh stack through the sectioned or the legacy
 * layout, sizes and wraps it, installs it, then puts the saved state back. Both layouts append to
 * the stack in display order, so the order of their calls is the order on screen. The stage view
 * is obtained from ensureStage and moved from tree to tree, while the search field and session
 * list are made anew and held in members that rebuild clears first.
 */
#include "TrayPanelKit/panel/PanelController.h"

#include "TrayPanelKit/controls/PanelButton.h"
#include "TrayPanelKit/controls/PanelLabel.h"
#include "TrayPanelKit/stage/PanelStageView.h"
#include "TrayPanelKit/ui/ImageView.h"
#include "TrayPanelKit/ui/PinnedView.h"
#include "TrayPanelKit/ui/ScrollView.h"
#include "TrayPanelKit/ui/SearchFieldView.h"
#include "TrayPanelKit/ui/StackView.h"

#include "window/PanelSurfaceView.h"
#include "window/TrayWindow.h"

#include <algorithm>

namespace lumorra::tray {

namespace {

constexpr double kStackSpacing = 3;
constexpr double kAfterSeparator = 7;
constexpr double kAfterStage = 8;
constexpr double kCaptionFont = 11;
constexpr double kCaptionMinimumHeight = 20;
constexpr double kFooterSpacing = 4;
constexpr double kListSpacing = 1;
constexpr double kListHeight = 194;

// Lays out the views from the root down to `view`, so that its frame is known (not the rest of the tree).
void layoutDownTo(ui::View& view) {
    // The chain is collected from the view upwards and then walked in reverse, because a view gets
    // its frame from its parent's layout. For the session list under the translucent material the
    // order is content, surface, stack, list.
    std::vector<ui::View*> chain;
    for (ui::View* at = &view; at; at = at->superview()) chain.push_back(at);
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) (*at)->layout();
}

}  // namespace

void PanelController::rebuild(bool resetScroll) {
    if (!model_) return;
    renderedRevision_ = model_->revision;
    // Focus, selection and scroll point are read here, while the members still refer to the old
    // views; they are cleared further down.
    const bool editing = search_ && search_->isFirstResponder();
    const std::optional<ui::SearchFieldView::Range> selection = editing ? std::optional(search_->selection()) : std::nullopt;
    const ui::Point scroll = resetScroll || !listScroll_ ? ui::Point{} : listScroll_->clipOrigin();

    auto stack = std::make_shared<ui::StackView>();
    stack->spacing = kStackSpacing;
    stack->insets = {kEdgeInset, kEdgeInset, kEdgeInset, kEdgeInset};
    // The width is fixed before anything is measured, so the fitting height taken later belongs to
    // the width the panel really gets.
    stack->fixedWidth = kWidth;
    // Every view spans the row width between the insets.
    stack->alignment = ui::StackView::Alignment::fill;
    // Only the sectioned layout sets these again. After a legacy layout they stay empty, which is
    // why the steps below test listScroll_ and search_ before using them.
    search_.reset();
    sessionStack_.reset();
    listScroll_.reset();
    sessionButtons_.clear();
    if (model_->panel) {
        sectionedLayout(*model_->panel, *stack);
    } else {
        legacyLayout(*stack);
    }

    std::vector<platform::PlatformRect> screens;
    if (services_.desktop) screens = services_.desktop->visibleScreenFrames();
    const double limit = screens.empty() ? kNoScreenHeight : screens.front().height - kScreenGap;
    // The screen limit is applied first and the minimum last, so on a very low screen the minimum
    // wins. Only the first reported screen counts; with none reported, kNoScreenHeight is the
    // limit.
    const double height = std::max(kMinimumHeight, std::min(stack->fittingSize().height, limit));

    const ui::Rect frame{0, 0, kWidth, height};
    auto surface = std::make_shared<PanelSurfaceView>(frame);
    surface->addSubview(stack);
    std::shared_ptr<ui::View> content;
    if (services_.desktop && services_.desktop->settings().reduceTransparency) {
        surface->opaqueBackground = true;
        material_ = "opaque";
        content = surface;
    } else {
        // X has no blur behind a window: the translucent surface on the ARGB window is what a compositor
        // shows over the desktop.
        content = std::make_shared<ui::PinnedView>(frame);
        content->addSubview(surface);
        material_ = "vibrancy";
    }
    // Corners are rounded on the outermost view, whichever branch made it, so the mask also clips
    // everything inside.
    ui::Layer& layer = content->makeLayer();
    layer.cornerRadius = kCornerRadius;
    layer.masksToBounds = true;
    content->setAppearance(appearance());

    // A flight in the old content goes with it; its completion still restores the button and lands the stage.
    flight_.reset();
    // The kept scroll point is in place before the window first paints the new content.
    if (listScroll_) {
        layoutDownTo(*listScroll_);
        listScroll_->scrollTo(scroll);
    }
    // The old content gave its stage view up: it is not painted again, not even while the window resizes.
    panel_->setContentView(nullptr);
    const ui::Rect window = panel_->frame();
    // The origin is kept and only the size changes; a visible panel is then placed again by
    // position, a hidden one is not.
    panel_->setFrame({window.x, window.y, kWidth, height});
    panel_->setContentView(content);
    if (panel_->visible()) position();
    // Focus can return only now that the new search field is part of the window's content.
    if (editing && search_) {
        panel_->makeFirstResponder(search_);
        if (selection) search_->setSelection(*selection);
    }
}

void PanelController::legacyLayout(ui::StackView& stack) {
    addStage(std::nullopt, {}, stack);
    std::vector<PanelEntry> shown;
    // The stage already carries the product's name.
    std::copy_if(model_->entries.begin(), model_->entries.end(), std::back_inserter(shown),
                 [](const PanelEntry& entry) { return !(entry.type == "caption" && entry.title() == "Lumorra"); });
    addEntries(shown, stack);
}

void PanelController::sectionedLayout(const PanelSections& panel, ui::StackView& stack) {
    addEntries(panel.prefix, stack);
    std::vector<PanelEntry> switches;
    // A header entry counts as a switch when checked is set at all, so one that is switched off
    // (false) is included.
    std::copy_if(panel.header.begin(), panel.header.end(), std::back_inserter(switches),
                 [](const PanelEntry& entry) { return entry.checked.has_value(); });
    addStage(panel.stage, switches, stack);

    std::optional<PanelEntry> newSession;
    for (const PanelEntry& entry : panel.navigation) {
        if (entry.icon == "square-pen") {
            // The first is the new-session button; a second one is shown nowhere.
            if (!newSession) newSession = entry;
            continue;
        }
        stack.addArrangedSubview(row(entry));
    }
    divider(stack);
    // The new-session entry held back above is handed to the caption row, not added as a row of
    // its own.
    if (!panel.sessions.empty() && panel.sessions.front().type == "caption")
        stack.addArrangedSubview(sessionCaption(panel.sessions.front().title(), newSession));
    search_ = makeSearchField();
    stack.addArrangedSubview(search_);

    auto sessions = std::make_shared<ui::StackView>();
    sessions->spacing = kListSpacing;
    auto list = std::make_shared<ui::ScrollView>();
    list->fixedHeight = kListHeight;
    list->setScrollerClock(services_.mainExecutor, *services_.clock);
    list->setDocumentView(sessions);
    // renderSessions receives only the entries, not a stack, so the members for the new list are
    // set before it is called.
    sessionStack_ = sessions;
    listScroll_ = list;
    stack.addArrangedSubview(list);
    renderSessions(panel.sessions);

    addEntries(panel.workspace, stack);
    divider(stack);
    for (const PanelEntry& entry : panel.controls) {
        PanelRowStyle style;
        // The remote style makes row show a status dot, the sublabel as title and a trailing
        // manage label.
        style.remote = entry.icon == "monitor-up";
        stack.addArrangedSubview(row(entry, style));
    }
    divider(stack);

    auto footer = std::make_shared<ui::StackView>(ui::StackView::Orientation::horizontal);
    footer->spacing = kFooterSpacing;
    footer->alignment = ui::StackView::Alignment::center;
    PanelRowStyle compact;
    compact.compact = true;
    // The app entry comes from the header, not the footer list. The flexible spacer after it
    // pushes the footer entries to the opposite end.
    const auto app = std::find_if(panel.header.begin(), panel.header.end(),
                                  [](const PanelEntry& entry) { return entry.icon == "app-window"; });
    if (app != panel.header.end()) footer->addArrangedSubview(row(*app, compact));
    footer->addFlexibleSpacer();
    for (const PanelEntry& entry : panel.footer) footer->addArrangedSubview(row(entry, compact));
    stack.addArrangedSubview(footer);
}

void PanelController::addEntries(const std::vector<PanelEntry>& entries, ui::StackView& stack) {
    for (const PanelEntry& entry : entries) {
        if (entry.type == "separator") {
            divider(stack);
        } else if (entry.type == "caption") {
            // Title and sublabel share one label: "Sessions" with sublabel "3" reads "Sessions ·
            // 3".
            std::string text = entry.title();
            if (entry.sublabel) text += " · " + *entry.sublabel;
            auto caption = panelLabel(std::move(text), kCaptionFont, ui::Color::system(ui::SystemColor::secondaryLabel));
            caption->minimumHeight = kCaptionMinimumHeight;
            stack.addArrangedSubview(caption);
        } else {
            stack.addArrangedSubview(row(entry));
        }
    }
}

void PanelController::divider(ui::StackView& stack) {
    auto separator = std::make_shared<ui::BoxSeparator>();
    stack.addArrangedSubview(separator);
    // The gap is tied to this one separator: 7 below it, against the stack's usual 3.
    stack.setCustomSpacing(kAfterSeparator, separator.get());
}

void PanelController::addStage(const std::optional<PanelStage>& stage, const std::vector<PanelEntry>& switches,
                               ui::StackView& stack) {
    const std::shared_ptr<PanelStageView> view = ensureStage();
    // The same stage view may still sit in the previous tree, so it is detached before it joins
    // the new stack.
    view->removeFromSuperview();
    view->apply(stage, "Lumorra");
    // The revision is fixed at build time, so a later press reports the model the switches were
    // drawn from. The weak pointer keeps the handler from holding the controller alive.
    const std::int64_t revision = model_ ? model_->revision : 0;
    const std::weak_ptr<PanelController> weak = weak_from_this();
    view->setSwitches(switches, [weak, revision](const PanelEntry& entry) {
        auto self = weak.lock();
        if (!self || !entry.action) return;
        // A switch leaves the panel open.
        self->activate(*entry.action, revision, false);
    });
    stack.addArrangedSubview(view);
    stack.setCustomSpacing(kAfterStage, view.get());
}

}  // namespace lumorra::tray
