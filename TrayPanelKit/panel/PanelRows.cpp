/*
 * Turns panel entries into button rows and popup menus, and carries the user's choice back to the
 * controller's activate. A row either runs its own handler, activates the entry's action or opens
 * a menu of the entry's children; a menu pick ends in the same activate call. Rows and menu items
 * carry the model revision they were built from, so activate learns which state the user was
 * looking at. Callbacks hold the controller weakly and do nothing once it is gone, except that a
 * row's own handler runs regardless.
 */
#include "TrayPanelKit/panel/PanelController.h"

#include "TrayPanelKit/controls/PanelButton.h"
#include "TrayPanelKit/controls/PanelImage.h"
#include "TrayPanelKit/controls/PanelLabel.h"
#include "TrayPanelKit/controls/PanelQuotaRingView.h"
#include "TrayPanelKit/ui/Label.h"
#include "TrayPanelKit/ui/ScrollView.h"
#include "TrayPanelKit/ui/StackView.h"

#include "menu/PopupMenuWindow.h"
#include "window/TrayWindow.h"

#include <boost/asio/post.hpp>

namespace lumorra::tray {

namespace {

constexpr double kRowSpacing = 8;
constexpr double kGlyphSize = 16;
constexpr double kChevronSlot = 12;
constexpr double kDotSize = 6;
constexpr double kLogoSize = 20;
constexpr double kLogoSpacing = 6;
constexpr double kRingSpacing = 5;
constexpr double kRingRowHeight = 40;
constexpr double kRowHeight = 34;

std::string joined(const std::vector<PanelQuotaRing>& rings, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        // The separator goes between labels only: "A" and "B" joined with a newline give "A\nB",
        // and an empty list gives an empty string.
        if (i) out += separator;
        out += rings[i].label;
    }
    return out;
}

std::shared_ptr<ui::View> dot(ui::Color colour) {
    auto view = std::make_shared<ui::View>(ui::Rect{0, 0, kDotSize, kDotSize});
    view->setPreferredSize(ui::Size{kDotSize, kDotSize});
    ui::Layer& layer = view->makeLayer();
    layer.backgroundColour = colour;
    // Half the side length as radius turns the 6 by 6 square into a circle.
    layer.cornerRadius = kDotSize / 2;
    return view;
}

std::shared_ptr<ui::StackView> horizontal(double spacing) {
    auto stack = std::make_shared<ui::StackView>(ui::StackView::Orientation::horizontal);
    stack->spacing = spacing;
    stack->alignment = ui::StackView::Alignment::center;
    return stack;
}

}  // namespace

std::shared_ptr<PanelButton> PanelController::row(const PanelEntry& entry, const PanelRowStyle& style) {
    const std::int64_t revision = model_ ? model_->revision : 0;
    const std::weak_ptr<PanelController> weak = weak_from_this();
    // The entry is captured by value, so the press still works on its own copy after the model has
    // been replaced. A handler from the style takes precedence over both the action and the
    // submenu.
    auto press = [weak, entry, revision, onPress = style.onPress] {
        if (onPress) {
            onPress();
            return;
        }
        auto self = weak.lock();
        if (!self) return;
        if (!entry.action) {
            self->popUpMenu(self->prefixMenu(entry.children(), revision));
        } else {
            self->activate(*entry.action, revision, true);
        }
    };
    auto button = std::make_shared<PanelButton>(entry.title(), std::move(press));
    button->filledRow = style.filled || style.remote;
    button->privacy = entry.icon == "eye-off";
    // An unset checked value compares unequal to true, so such an entry is not drawn as selected.
    button->selectedRow = entry.checked == true && entry.icon == "message-square";
    button->setEnabled(entry.enabled.value_or(true));

    // Privacy is tested first, so that row keeps white text even when disabled. The enabled state
    // is read back from the button, so setEnabled has to come before this.
    const ui::Color text = button->privacy    ? ui::Color::fixed({1, 1, 1, 1})
                           : button->enabled() ? ui::Color::system(ui::SystemColor::label)
                                               : ui::Color::system(ui::SystemColor::disabledText);
    const ui::Color secondary = ui::Color::system(ui::SystemColor::secondaryLabel);
    auto content = horizontal(kRowSpacing);
    // The indent is an empty view at the front. The row spacing still follows it, so an indent of
    // 12 moves the next item by 12 + 8 = 20.
    if (style.indent > 0) {
        auto lead = std::make_shared<ui::View>();
        lead->setPreferredSize(ui::Size{style.indent, 0});
        content->addArrangedSubview(lead);
    }
    // Three states: unset draws no chevron, true draws it pointing down, false pointing right.
    if (style.disclosure)
        content->addArrangedSubview(
            panelImage(assets_.glyph(*style.disclosure ? "chevron-down" : "chevron-right", kGlyphSize), kChevronSlot, secondary));
    content->addArrangedSubview(panelImage(assets_.glyph(style.icon ? style.icon : entry.icon, kGlyphSize), kGlyphSize, text));
    if (style.remote) {
        ui::Color colour = secondary;
        if (entry.tone == "online") colour = ui::Color::system(ui::SystemColor::green);
        else if (entry.tone == "attention") colour = ui::Color::system(ui::SystemColor::orange);
        content->addArrangedSubview(dot(colour));
    }
    // A remote row uses the sublabel as its title and falls back to the entry's title; the style's
    // title is ignored there. That is why the trailing sublabel below is left out for remote rows.
    std::string title = style.remote ? entry.sublabel.value_or(entry.title()) : style.title.value_or(entry.title());
    auto titleLabel = panelLabel(std::move(title), 13, text);
    if (button->privacy) titleLabel->weight = ui::FontWeight::medium;
    content->addArrangedSubview(titleLabel);

    // Only one kind of detail follows the title: rings before logos, logos before the sublabel. An
    // empty ring list counts as none, so the row can still show logos.
    const bool rings = entry.quota && !entry.quota->empty();
    if (rings) {
        auto stack = horizontal(kRingSpacing);
        for (const PanelQuotaRing& ring : *entry.quota) stack->addArrangedSubview(std::make_shared<PanelQuotaRingView>(ring, assets_));
        content->addArrangedSubview(stack);
        button->setTooltip(joined(*entry.quota, "\n\n"));
    } else if (entry.logos && !entry.logos->empty()) {
        auto stack = horizontal(kLogoSpacing);
        for (const std::string& name : *entry.logos) {
            ui::ImagePtr image = assets_.brand(name);
            // Asked before the image is moved into panelImage. Only template images get a tint, so
            // brand marks with their own colours stay as drawn; a missing image counts as not a
            // template.
            const bool isTemplate = image && image->isTemplate();
            auto logo = panelImage(std::move(image), kLogoSize,
                                   isTemplate ? std::optional(ui::Color::system(ui::SystemColor::label)) : std::nullopt);
            logo->setTooltip(name);
            stack->addArrangedSubview(logo);
        }
        content->addArrangedSubview(stack);
    } else if (entry.sublabel && !style.remote && !button->privacy) {
        ui::Color colour = secondary;
        if (entry.tone == "progress") {
            auto spinner = std::make_shared<ui::ProgressSpinner>();
            spinner->setFrame({0, 0, 12, 12});
            spinner->animating = true;
            // The start time is taken when the row is built, so a rebuilt row's spinner begins a
            // new cycle.
            spinner->startedAt = services_.clock->uptime();
            content->addArrangedSubview(spinner);
        } else if (entry.tone == "online") {
            colour = ui::Color::system(ui::SystemColor::green);
            content->addArrangedSubview(dot(colour));
        }
        content->addArrangedSubview(panelLabel(*entry.sublabel, 11, colour));
    }
    // What is added after the spacer sits at the row's far end. Compact rows have none and stay as
    // narrow as their content.
    if (!style.compact) content->addFlexibleSpacer();
    if (style.remote)
        content->addArrangedSubview(panelLabel(model_ && model_->language != "en" ? "管理" : "Manage", 12, secondary));
    if (button->privacy) content->addArrangedSubview(panelLabel("⌃⌥L", 11, ui::Color{std::nullopt, {1, 1, 1, 1}, 0.7}));
    // The test is whether disclosure is set, not its value: a collapsed row (false) already has
    // its leading chevron and gets no second one.
    if (entry.type == "submenu" && !style.disclosure)
        content->addArrangedSubview(panelImage(assets_.glyph("chevron-right", kGlyphSize), kChevronSlot, secondary));

    button->setContent(content, style.compact, rings ? kRingRowHeight : kRowHeight);
    // Starts from the button's present accessibility data, so that only the help text changes. The
    // sublabel goes there even on rows that do not display it, such as the privacy row.
    ui::Accessibility accessibility = button->accessibility();
    if (rings) accessibility.help = joined(*entry.quota, "\n");
    else if (entry.sublabel) accessibility.help = *entry.sublabel;
    button->setAccessibility(std::move(accessibility));
    return button;
}

PanelMenu PanelController::prefixMenu(const std::vector<PanelEntry>& entries, std::int64_t revision) {
    PanelMenu menu;
    // Whether an item is enabled is decided per entry below, so the menu must not work it out by
    // itself.
    menu.autoenablesItems = false;
    for (const PanelEntry& entry : entries) {
        PanelMenuItem item;
        if (entry.type == "separator") {
            item.separator = true;
        } else {
            item.title = entry.title();
            // Only entries with an action carry an id and revision; picking any other item ends at
            // the first check in pickPrefixAction.
            if (entry.action) item.representedObject = std::map<std::string, std::int64_t>{{"id", *entry.action}, {"revision", revision}};
            item.enabled = entry.enabled.value_or(true) && entry.type != "caption";
            item.image = assets_.glyph(entry.icon, kGlyphSize);
            // Submenus are built by recursion with the same revision, so items at every depth
            // report the same model state.
            if (entry.type == "submenu") item.submenu = std::make_shared<PanelMenu>(prefixMenu(entry.children(), revision));
        }
        menu.items.push_back(std::move(item));
    }
    return menu;
}

void PanelController::pickPrefixAction(const PanelMenuItem& item) {
    if (!item.representedObject) return;
    const auto id = item.representedObject->find("id");
    const auto revision = item.representedObject->find("revision");
    if (id == item.representedObject->end() || revision == item.representedObject->end()) return;
    // Passes on the revision stored in the item, not the model's current one, which may have moved
    // on while the menu was open.
    activate(id->second, revision->second, true);
}

void PanelController::popUpMenu(PanelMenu menu) {
    // Without a known pointer position the menu opens at the origin, 0, 0.
    const ui::Point at = panel_->pointerOnScreen().value_or(ui::Point{});
    // The menu stays on the screen it opens on, within what the desktop leaves visible of it; the whole X
    // screen when the desktop names none there.
    const ui::Size whole = panel_->screenSize();
    ui::Rect screen{0, 0, whole.width, whole.height};
    if (services_.desktop)
        for (const platform::PlatformRect& frame : services_.desktop->visibleScreenFrames())
            if (const ui::Rect visible{frame.x, frame.y, frame.width, frame.height}; visible.contains(at)) {
                screen = visible;
                break;
            }
    const std::weak_ptr<PanelController> weak = weak_from_this();
    // An earlier menu is destroyed before the new one is created, so the controller holds one menu
    // at a time.
    menu_.reset();
    // The menu closes from inside its own event handling: it is let go afterwards, unless a newer one took its place.
    auto closed = [weak, executor = services_.mainExecutor] {
        auto self = weak.lock();
        if (!self) return;
        const PopupMenuWindow* closing = self->menu_.get();
        // The posted task only compares this address and does not dereference it, since the menu
        // may be gone by the time it runs.
        boost::asio::post(executor, [weak, closing] {
            if (auto owner = weak.lock(); owner && owner->menu_.get() == closing) owner->menu_.reset();
        });
        // Keys go back to the panel while it stays open.
        if (self->panel_->visible()) self->panel_->show();
    };
    menu_ = std::make_unique<PopupMenuWindow>(services_.displayName, services_.mainExecutor, *services_.clock, std::move(menu),
                                              at, screen, appearance(), [weak](const PanelMenuItem& item) {
                                                  if (auto self = weak.lock()) self->pickPrefixAction(item);
                                              },
                                              std::move(closed));
}

bool PanelController::ownsWindow(std::uint64_t window) const noexcept {
    // menu_ stays set between the menu's closing and the posted release, so a non-null pointer
    // alone does not mean that a menu is open.
    return window == panel_->windowNumber() || (menu_ && menu_->isOpen() && menu_->windowNumber() == window);
}

}  // namespace lumorra::tray
