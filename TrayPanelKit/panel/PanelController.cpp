/*
 * Joins the status item, the panel window, the stage and an open menu. receive decodes a line into
 * model_, without which show does nothing. toggle leads to show or hide; an animated hide sets
 * closing_ and reaches finishHide through a delayed call, any other goes there directly. Events
 * leave through emit. applicationDidFinishLaunching hooks up the services with callbacks that hold
 * the controller weakly.
 */
#include "TrayPanelKit/panel/PanelController.h"

#include "TrayPanelKit/controls/PanelButton.h"
#include "TrayPanelKit/model/PanelRevisionRule.h"
#include "TrayPanelKit/stage/PanelStageView.h"
#include "TrayPanelKit/ui/DelayedCall.h"
#include "TrayPanelKit/ui/Drawing.h"
#include "TrayPanelKit/ui/ScrollView.h"
#include "TrayPanelKit/ui/SearchFieldView.h"
#include "TrayPanelKit/ui/StackView.h"

#include "menu/PopupMenuWindow.h"
#include "window/PanelSurfaceView.h"
#include "window/TrayWindow.h"

#include <algorithm>
#include <cstring>

namespace lumorra::tray {

namespace {

constexpr double kBadgeWidth = 20;
constexpr ui::Rect kBadgeOval{14, 12, 6, 6};  // from the lower left, as the badge is drawn y upwards

core::Duration secondsOf(double seconds) {
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds));
}

ui::Rect squareAround(double x, double y) {
    const double half = PanelController::kStatusSquare / 2;
    return {x - half, y - half, PanelController::kStatusSquare, PanelController::kStatusSquare};
}

// The view's origin in the coordinates of its tree's root (the window's content view).
ui::Point originInRoot(const ui::View& view) {
    ui::Point origin;
    // Stops at the view without a superview and leaves out that view's own frame, so the root
    // itself gives 0, 0.
    for (const ui::View* at = &view; at && at->superview(); at = at->superview()) {
        origin.x += at->frame().x;
        origin.y += at->frame().y;
    }
    return origin;
}

platform::StatusItemImage statusImageOf(const ui::Image& image) {
    platform::StatusItemImage out;
    cairo_surface_t* surface = image.surface();
    // Cairo may hold back drawing; the flush brings it into memory before the pixels are read
    // directly.
    cairo_surface_flush(surface);
    out.pixelWidth = image.pixelWidth();
    out.pixelHeight = image.pixelHeight();
    out.width = image.size().width;
    out.height = image.size().height;
    out.isTemplate = image.isTemplate();
    out.argb.resize(static_cast<std::size_t>(out.pixelWidth) * static_cast<std::size_t>(out.pixelHeight));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo's rows may be padded beyond width times 4 bytes, while argb is packed, so the rows are
    // copied one by one.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < out.pixelHeight; ++row)
        std::memcpy(out.argb.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(out.pixelWidth),
                    data + static_cast<std::ptrdiff_t>(row) * stride, static_cast<std::size_t>(out.pixelWidth) * 4);
    return out;
}

// The icon with a red dot at its upper right corner, 20 x 18 points, not a template.
ui::ImagePtr badged(const ui::Image& icon) {
    // Pixels per point, from the icon's height: 36 pixels give 36 / 18 = 2 and an image of 40 x 36
    // pixels. An icon lower than 18 pixels stays at 1.
    const double scale = std::max(1.0, icon.pixelHeight() / PanelController::kStatusSquare);
    auto image = std::make_shared<ui::Image>(static_cast<int>(kBadgeWidth * scale),
                                             static_cast<int>(PanelController::kStatusSquare * scale),
                                             ui::Size{kBadgeWidth, PanelController::kStatusSquare});
    cairo_t* context = cairo_create(image->surface());
    cairo_scale(context, scale, scale);
    ui::drawImage(context, icon, {0, 0, PanelController::kStatusSquare, PanelController::kStatusSquare});
    // The oval's rectangle is given from the lower left; the surface runs downwards.
    const double top = PanelController::kStatusSquare - kBadgeOval.y - kBadgeOval.height;
    // With top at 18 - 12 - 6 = 0 the dot covers x 14 to 20 and y 0 to 6. The scale makes an oval
    // of the unit circle; a cairo path keeps its shape when the matrix is restored before the
    // fill.
    cairo_save(context);
    cairo_translate(context, kBadgeOval.x + kBadgeOval.width / 2, top + kBadgeOval.height / 2);
    cairo_scale(context, kBadgeOval.width / 2, kBadgeOval.height / 2);
    cairo_arc(context, 0, 0, 1, 0, 2 * 3.14159265358979323846);
    cairo_restore(context);
    // The red of the light appearance is used whatever the desktop's scheme.
    ui::setSourceColour(context, ui::systemColor(ui::SystemColor::red, ui::Appearance::light));
    cairo_fill(context);
    cairo_destroy(context);
    cairo_surface_mark_dirty(image->surface());
    return image;
}

}  // namespace

// Ownership by a shared pointer is what makes weak_from_this work; without it the callbacks would
// find no controller and do nothing.
std::shared_ptr<PanelController> PanelController::create(std::filesystem::path assetRoot, PanelServices services) {
    return std::make_shared<PanelController>(std::move(assetRoot), std::move(services));
}

PanelController::PanelController(std::filesystem::path assetRoot, PanelServices services)
    : services_(std::move(services)), assets_(std::move(assetRoot)) {
    // The clock is dereferenced here and must be set, whereas the desktop, the monitors and the
    // status item maker are tested before use.
    panel_ = std::make_unique<TrayWindow>(services_.displayName, services_.mainExecutor, *services_.clock);
    // The window cannot hold the controller: create() has not handed it out yet.
    panel_->dismiss = [this] {
        if (auto self = weak_from_this().lock()) self->hide(true);
    };
}

PanelController::~PanelController() {
    // Pending completions must not run into a controller that is going.
    fadeDone_.reset();
    flightDone_.reset();
    menu_.reset();
    // This callback captures the controller directly, so it is taken away before the window itself
    // goes.
    panel_->dismiss = nullptr;
}

// With no output set the event is dropped.
void PanelController::emit(PanelEvent event) const {
    if (output) output(event);
}

bool PanelController::reduceMotion() const { return services_.desktop && services_.desktop->settings().reduceMotion; }

void PanelController::applicationDidFinishLaunching() {
    // A second call would make another status item and install the monitors again.
    if (launched_) return;
    launched_ = true;
    // An X program has no Dock icon or menu bar of its own to give up.
    const std::weak_ptr<PanelController> weak = weak_from_this();
    // Without a status item the panel can still be shown; position then puts it at the top right
    // of the screen area.
    if (services_.makeStatusItem) statusItem_ = services_.makeStatusItem();
    if (statusItem_ && statusItem_->hasButton()) {
        const ui::ImagePtr icon = assets_.statusIcon();
        statusItem_->setImage(icon ? std::optional(statusImageOf(*icon)) : std::nullopt);
        statusItem_->setTooltip("Lumorra");
        statusItem_->setAction([weak] {
            if (auto self = weak.lock()) self->toggle();
        });
    }
    if (services_.monitors) {
        services_.monitors->installGlobal([weak](platform::MouseDownMonitors::ScreenPoint point) {
            if (auto self = weak.lock()) self->globalMouseDown(point);
        });
        services_.monitors->installLocal([weak](std::optional<std::uint64_t> window) {
            if (auto self = weak.lock()) self->localMouseDown(window);
        });
    }
    if (services_.desktop) {
        // A new scheme, material or motion: the open panel and an open menu are drawn anew at once, and the
        // status icon's template takes the scheme's ink.
        services_.desktop->setObserver([weak](const platform::TrayDesktopSettings&) {
            if (auto self = weak.lock()) {
                if (self->menu_) self->menu_->setAppearance(self->appearance());
                self->rebuild(false);
                self->updateStatusImage();
            }
        });
    }
    // Sent last, when the status item, the monitors and the observer are in place.
    emit({{"event", std::string("ready")}});
}

// Also empty when there is a button but its place is not known; callers treat that like having no
// button.
std::optional<ui::Rect> PanelController::statusButtonScreenRect() const {
    if (!statusItem_ || !statusItem_->hasButton()) return std::nullopt;
    const auto rect = statusItem_->buttonScreenRect();
    if (!rect) return std::nullopt;
    return ui::Rect{rect->x, rect->y, rect->width, rect->height};
}

// Global clicks come with a point and no window, so the status button is recognised by its
// rectangle. Hiding on such a click would set closing_, and the button's own toggle would then
// open the panel again.
void PanelController::globalMouseDown(platform::MouseDownMonitors::ScreenPoint point) {
    // A click while a menu is up only dismisses the menu.
    if (preview_ || !panel_->visible() || (menu_ && menu_->isOpen())) return;
    const auto button = statusButtonScreenRect();
    // A click on the status button itself is the button's action.
    if (!button || !button->contains({point.x, point.y})) hide(true);
}

// Local clicks come with a window number instead of a point. A click without one is ignored, as is
// one in a window of the controller's own.
void PanelController::localMouseDown(std::optional<std::uint64_t> window) {
    if (preview_ || !panel_->visible() || !window || ownsWindow(*window) || (menu_ && menu_->isOpen())) return;
    // Left to the button's action, for the same reason as in globalMouseDown.
    if (statusItem_ && statusItem_->buttonWindow() == window) return;
    hide(true);
}

// During the closing fade the window is still visible, so closing_ is tested too: a toggle then
// opens the panel again.
void PanelController::toggle() {
    if (panel_->visible() && !closing_) {
        hide(true);
    } else {
        show();
    }
}

void PanelController::show() {
    if (!model_) return;
    // Ends a running close at once, which drops its delayed call and brings the window's opacity
    // and the stage back to rest before opening.
    if (closing_) finishHide();
    rebuild(false);
    // Reads the panel's current frame, so it has to follow whatever changes the panel's size.
    position();
    const bool animated = !reduceMotion() && (!preview_ || previewMotion);
    // Made transparent before the window is shown, so that it does not appear at full strength for
    // a moment ahead of the fade.
    if (animated) panel_->setAlphaValue(0);
    panel_->show();
    panel_->makeFirstResponder(nullptr);
    PanelEvent opened{{"event", std::string("opened")}};
    if (preview_) opened["windowNumber"] = static_cast<std::int64_t>(panel_->windowNumber());
    emit(std::move(opened));

    const std::shared_ptr<PanelStageView> stage = ensureStage();
    const std::shared_ptr<ui::View> content = panel_->contentView();
    if (animated && content) {
        panel_->fadeAlpha(1, secondsOf(kOpenFadeSeconds));
        // The flight's target is read from the stage's frame, so the layout has to be done before
        // emblemIn is called.
        content->layout();
        stage->beginEntrance();
        // Dimmed while the mark is on its way. The flight's completion restores it, or finishHide
        // when the flight is cut short.
        if (statusItem_) statusItem_->setOpacity(kButtonDimmed);
        const std::weak_ptr<PanelController> weak = weak_from_this();
        fly(*content, statusRect(*content), emblemIn(*content), kOpenFlightSeconds, kOpenFlightTiming,
            [weak](const std::shared_ptr<ui::Layer>& layer) {
                // layer is null when nothing could fly or the layer is gone; the button and the
                // stage are still brought to their final state.
                auto self = weak.lock();
                if (!self) return;
                if (self->statusItem_) self->statusItem_->setOpacity(1);
                if (const auto& now = self->panel_->contentView(); now && now->layer() && layer) {
                    now->layer()->removeSublayer(layer.get());
                    now->setNeedsDisplay(layer->frame());
                }
                // Cleared only if it is still this flight's layer, so that a later flight is not
                // forgotten.
                if (self->flight_ == layer) self->flight_.reset();
                self->stage_->land();
            });
    } else {
        // Without motion the stage goes through the same two steps, entrance and landing, with no
        // flight in between.
        stage->beginEntrance();
        stage->land();
    }
}

// While a close is running, another animated request changes nothing and an unanimated one ends it
// at once. On a hidden panel an unanimated request still runs finishHide, which resets what is
// left over.
void PanelController::hide(bool animated) {
    if (panel_->visible() && !closing_) {
        const std::shared_ptr<ui::View> content = panel_->contentView();
        if (animated && !reduceMotion() && content) {
            // Set before the animations start; from here toggle and show take the panel as closing
            // although its window is still visible.
            closing_ = true;
            const std::shared_ptr<PanelStageView> stage = ensureStage();
            const ui::Rect start = emblemIn(*content);
            stage->beginExit();
            const ui::Rect end = statusRect(*content);
            // No completion is given, because the close ends with the fade and not with the
            // flight; finishHide removes the mark.
            fly(*content, start, end, kCloseFlightSeconds, kCloseFlightTiming, nullptr);
            panel_->fadeAlpha(0, secondsOf(kCloseFadeSeconds));
            const std::weak_ptr<PanelController> weak = weak_from_this();
            fadeDone_ = std::make_unique<ui::DelayedCall>(services_.mainExecutor, *services_.clock,
                                                          secondsOf(kCloseFadeSeconds), [weak] {
                                                              auto self = weak.lock();
                                                              // closing_ is tested again, so a call arriving after
                                                              // the panel was reopened leaves it open.
                                                              if (self && self->closing_) self->finishHide();
                                                          });
        } else {
            finishHide();
        }
    } else if (!animated) {
        finishHide();
    }
}

// The common end of every close. It also runs on a hidden panel, so each part is checked before it
// is touched.
void PanelController::finishHide() {
    closing_ = false;
    fadeDone_.reset();
    // A flight cut short lands nowhere: its completion would land a stopped stage.
    flightDone_.reset();
    panel_->hide();
    // Restored only after the window is hidden, otherwise the faded panel would flash up again.
    panel_->setAlphaValue(1);
    // A menu must not outlive the panel it belongs to; dismissMenu does nothing if it has already
    // closed.
    if (menu_) menu_->dismissMenu();
    if (flight_) {
        if (const auto& content = panel_->contentView(); content && content->layer()) content->layer()->removeSublayer(flight_.get());
        flight_.reset();
    }
    // Needed when an opening was cut short: the completion that would have ended the dimming was
    // dropped above.
    if (statusItem_) statusItem_->setOpacity(1);
    // The stage is made once and kept between openings, so its figure and emblem are put back for
    // the next one.
    if (stage_) {
        if (stage_->figure()) stage_->figure()->removeAnimation("sink");
        if (stage_->emblemLayer()) stage_->emblemLayer()->opacity = 1;
        stage_->stop();
    }
}

// Turns the button's screen place into the view's coordinates by taking off the window's and the
// view's origins. A button centred at 1000, 12 with the window at 800, 30 and the view at the
// root's origin gives a centre of 200, -18, so the square starts at 191, -27, above the panel.
ui::Rect PanelController::statusRect(const ui::View& view) const {
    if (const auto button = statusButtonScreenRect(); button && !preview_) {
        const ui::Rect window = panel_->frame();
        const ui::Point origin = originInRoot(view);
        return squareAround(button->x + button->width / 2 - window.x - origin.x,
                           button->y + button->height / 2 - window.y - origin.y);
    }
    // Just outside the top of the view, in its middle.
    return {view.frame().width / 2 - kStatusSquare / 2, -4 - kStatusSquare, kStatusSquare, kStatusSquare};
}

ui::Rect PanelController::emblemIn(const ui::View& view) const {
    // An empty rectangle; fly then uses a scale of 1 instead of dividing by its zero size.
    if (!stage_) return {};
    // The card's rectangles run upwards from its lower edge.
    const ui::Rect emblem = stage_->emblemRect();
    // Both origins are taken up to the same root, so their difference is the stage's place in the
    // view. Vertically the emblem is also flipped: in a stage 100 high, an emblem at 20 with
    // height 30 starts 100 - 20 - 30 = 50 from the top.
    const ui::Point stageOrigin = originInRoot(*stage_);
    const ui::Point viewOrigin = originInRoot(view);
    return {stageOrigin.x - viewOrigin.x + emblem.x,
            stageOrigin.y - viewOrigin.y + stage_->frame().height - emblem.y - emblem.height, emblem.width, emblem.height};
}

// Moves the brand mark between two rectangles of the view. The layer stands at its destination
// from the start and only the animations show it elsewhere. There is one flight at a time: a new
// one removes the old layer and drops its completion without running it.
void PanelController::fly(ui::View& view, ui::Rect from, ui::Rect to, double seconds, ui::TimingCurve timing,
                          std::function<void(const std::shared_ptr<ui::Layer>&)> done) {
    flightDone_.reset();
    if (flight_) {
        if (view.layer()) view.layer()->removeSublayer(flight_.get());
        // Wherever it was on its way.
        view.setNeedsDisplay();
        flight_.reset();
    }
    const ui::ImagePtr mark = assets_.brandMark();
    if (!view.layer() || !mark) {
        // Nothing flies: the opening completes at once rather than leaving the button dimmed.
        if (done) done(nullptr);
        return;
    }
    auto layer = std::make_shared<ui::Layer>();
    layer->contents = mark;
    layer->setFrame(to);
    layer->zPosition = 10;
    view.layer()->addSublayer(layer);
    flight_ = layer;
    // One starting time for all four animations keeps position and scale in step.
    const core::UptimePoint now = services_.clock->uptime();
    const auto animate = [&](const char* key, ui::LayerProperty property, double start, double end) {
        ui::LayerAnimation animation;
        animation.property = property;
        animation.values = {start, end};
        animation.begin = now;
        animation.duration = secondsOf(seconds);
        animation.timing = timing;
        layer->addAnimation(key, animation);
    };
    // Towards the model values, so the mark ends exactly on `to`; the size change is a scale about the centre.
    animate("flight.position.x", ui::LayerProperty::positionX, from.x + from.width / 2, to.x + to.width / 2);
    animate("flight.position.y", ui::LayerProperty::positionY, from.y + from.height / 2, to.y + to.height / 2);
    // Relative to the final size: from 18 wide to 36 wide the scale starts at 18 / 36 = 0.5 and
    // ends at 1. A target without width would divide by zero, so it gets 1.
    animate("flight.scale.x", ui::LayerProperty::scaleX, to.width > 0 ? from.width / to.width : 1, 1);
    animate("flight.scale.y", ui::LayerProperty::scaleY, to.height > 0 ? from.height / to.height : 1, 1);
    view.requestFrames();
    if (done) {
        // Held weakly, so the waiting call does not keep a removed layer alive; done receives null
        // in that case.
        const std::weak_ptr<ui::Layer> flown = layer;
        flightDone_ = std::make_unique<ui::DelayedCall>(services_.mainExecutor, *services_.clock, secondsOf(seconds),
                                                        [done = std::move(done), flown] { done(flown.lock()); });
    }
}

// Changes only the panel's place, never its size. Without any reported screen it works with
// kNoScreen.
void PanelController::position() {
    const auto button = statusButtonScreenRect();
    std::vector<platform::PlatformRect> screens;
    if (services_.desktop) screens = services_.desktop->visibleScreenFrames();
    ui::Rect visible = kNoScreen;
    if (!screens.empty()) {
        // The first screen is used when there is no button or the button's middle lies on none of
        // them.
        const platform::PlatformRect* chosen = &screens.front();
        if (button) {
            const ui::Point middle{button->x + button->width / 2, button->y + button->height / 2};
            for (const auto& screen : screens)
                if (ui::Rect{screen.x, screen.y, screen.width, screen.height}.contains(middle)) {
                    chosen = &screen;
                    break;
                }
        }
        visible = {chosen->x, chosen->y, chosen->width, chosen->height};
    }
    const ui::Rect frame = panel_->frame();
    const double maxX = visible.x + visible.width;
    const double maxY = visible.y + visible.height;
    double x = 0;
    double top = 0;
    if (preview_) {
        x = visible.x + visible.width / 2 - frame.width / 2;
        top = visible.y + kPreviewTop;
    } else {
        const ui::Rect anchor = button.value_or(visible);
        // Lines up the right edges of panel and button: a button from 1000 to 1024 and a panel 300
        // wide give x 724, if the margins allow it. The right limit is applied last and wins on a
        // screen too narrow for both. Without a button the whole visible area is the anchor, which
        // puts the panel at its right.
        x = std::min(maxX - frame.width - kMargin, std::max(visible.x + kMargin, anchor.x + anchor.width - frame.width));
        top = button ? button->y + button->height + kButtonGap : visible.y + kButtonGap;
    }
    // Never closer than the margin to the bottom of the visible frame, whatever that does to the top.
    const double y = std::min(maxY - kMargin - frame.height, top);
    panel_->setFrame({x, y, frame.width, frame.height});
}

void PanelController::receive(std::string_view line) {
    receive(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

// A line that fails to decode leaves the state as it was and emits an error; one with an older
// revision is dropped without an event. The same revision again is taken in full.
void PanelController::receive(std::span<const std::uint8_t> line) {
    PanelModel incoming;
    try {
        incoming = decodePanelModel(line);
    } catch (const PanelModelError&) {
        emit({{"code", std::string("tray_panel_model_invalid")}, {"event", std::string("error")}});
        return;
    }
    if (!PanelRevisionRule::accepts(model_ ? std::optional(model_->revision) : std::nullopt, incoming.revision)) return;
    const std::string scope = incoming.scope();
    // Compared before bind is given the new scope. A different scope forces a rebuild even in the
    // middle of typing.
    const bool sameScope = state_.scope && *state_.scope == scope;
    state_.bind(scope);
    state_.reconcile(incoming.panel ? incoming.panel->sessions : std::vector<PanelEntry>{});
    // Read before incoming is moved from, as scope is above.
    const std::int64_t revision = incoming.revision;
    model_ = std::move(incoming);
    updateStatusImage();
    // Marked text is an input method's unfinished composition, which replacing the views would
    // disturb. The rebuild is left out for it, but model_ is already the new one, so the next
    // rebuild shows it.
    const bool composing = search_ && search_->isFirstResponder() && !search_->markedText().empty();
    if (!(sameScope && composing)) rebuild(!sameScope);
    emit({{"event", std::string("updated")}, {"revision", revision}});
}

void PanelController::updateStatusImage() {
    if (!statusItem_ || !statusItem_->hasButton()) return;
    const ui::ImagePtr icon = assets_.statusIcon();
    if (!icon) return;
    // Without a model, or with its badge off, the plain icon is shown.
    const ui::ImagePtr shown = model_ && model_->badge ? badged(*icon) : icon;
    statusItem_->setImage(statusImageOf(*shown));
}

// Made on first use, by show, hide or whoever needs it first, and the same stage is returned from
// then on. When the assets have no frames document the stage is created without frames.
std::shared_ptr<PanelStageView> PanelController::ensureStage() {
    if (!stage_) {
        std::optional<LumoFrames> frames;
        if (const auto& document = assets_.lumoFramesDocument()) frames = LumoFrames::decode(*document);
        stage_ = PanelStageView::create(std::move(frames), {services_.mainExecutor, services_.clock, services_.random,
                                                            services_.desktop});
    }
    return stage_;
}

void PanelController::showPreview() {
    // Set before show, which reads it for the motion, the place and the opened event. While it is
    // set the mouse monitors leave the panel open.
    preview_ = true;
    show();
}

// The content and an open menu are changed in place, with no rebuild.
void PanelController::setAppearance(bool dark) {
    dark_ = dark;
    if (const auto& content = panel_->contentView()) content->setAppearance(appearance());
    if (menu_) menu_->setAppearance(appearance());
}

// A value given to setAppearance wins over the desktop's setting; with neither, the result is
// light.
ui::Appearance PanelController::appearance() const {
    // The status icon's tint reads the same desktop setting.
    const bool dark = dark_.value_or(services_.desktop && services_.desktop->settings().darkAppearance);
    return dark ? ui::Appearance::dark : ui::Appearance::light;
}

std::uint64_t PanelController::windowNumber() const noexcept { return panel_->windowNumber(); }

void PanelController::snapshot(const std::filesystem::path& path) const {
    const auto& content = panel_->contentView();
    // Nothing is written when there is no content or it has no area.
    if (!content || content->frame().width <= 0 || content->frame().height <= 0) return;
    if (const auto image = content->snapshot(1, services_.clock->uptime())) image->writePng(path.string());
}

int PanelController::windowConnection() const noexcept { return panel_->connectionFd(); }

void PanelController::processWindowEvents() { panel_->processPendingEvents(); }

PanelEvent PanelController::inspect() const {
    const ui::Rect frame = panel_->frame();
    return {{"event", std::string("inspection")},
            {"material", material_},
            {"visible", panel_->visible()},
            {"sessionButtons", static_cast<std::int64_t>(sessionButtons_.size())},
            {"query", state_.query},
            {"windowNumber", static_cast<std::int64_t>(panel_->windowNumber())},
            {"width", frame.width},
            {"height", frame.height}};
}

void PanelController::activate(std::int64_t id, std::int64_t revision, bool close) {
    // Closes without animation, along with an open menu, before the event goes out, so the
    // receiver finds the panel already hidden.
    if (close) finishHide();
    // The revision is passed on as given, so the receiver can tell which model the id was taken
    // from.
    emit({{"event", std::string("activate")}, {"id", id}, {"revision", revision}});
}

}  // namespace lumorra::tray
