#include "TrayPanelKit/stage/PanelStageView.h"

#include "TrayPanelKit/controls/PanelButton.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumorra::tray {

namespace {

using namespace std::chrono_literals;

core::Duration seconds(double value) {
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(value));
}

// A switch of the bar: a button whose label is centred in it, 20 points high and 16 wider than its text.
class StageSwitch : public PanelButton {
public:
    StageSwitch(const std::string& text, bool selected, std::function<void()> press)
        : PanelButton(text, std::move(press)), label_(std::make_shared<ui::Label>(text)) {
        label_->fontSize = 11;
        label_->weight = selected ? ui::FontWeight::medium : ui::FontWeight::regular;
        label_->colour = ui::Color::fixed(selected ? PanelStageView::kCream : PanelStageView::kMuted);
        addSubview(label_);
        ui::Layer& layer = makeLayer();
        layer.cornerRadius = 5;
        if (selected) layer.backgroundColour = ui::Color{std::nullopt, PanelStageView::kCream, 0.16};
        setAccessibility({text, selected ? "selected" : "", "button", ""});
    }

    ui::Size fittingSize() const override { return {label_->fittingSize().width + 16, 20}; }

    void layout() override {
        const ui::Size text = label_->fittingSize();
        label_->setFrame({(frame().width - text.width) / 2, (frame().height - text.height) / 2, text.width, text.height});
    }

private:
    std::shared_ptr<ui::Label> label_;
};

ui::LayerAnimation breathing(const std::string& mood, core::UptimePoint now) {
    const double period = mood == "work" ? 1.6 : mood == "sleep" ? 4.5 : 3.2;
    return {.property = ui::LayerProperty::scaleY,
            .values = {1, 0.982, 1},
            .keyTimes = {0, 0.5, 1},
            .begin = now,
            .duration = seconds(period),
            .repeatCount = ui::kRepeatForever,
            .timing = ui::TimingCurve::easeInEaseOut()};
}

ui::LayerAnimation emblemLoop(const std::string& mood, core::UptimePoint now) {
    struct Rock {
        ui::LayerProperty property;
        double from, to, period;
    };
    Rock rock{ui::LayerProperty::rotation, 0.052, -0.052, 2.1};
    if (mood == "work") rock = {ui::LayerProperty::translateY, 0, 1.5, 0.45};
    else if (mood == "ask" || mood == "listen") rock = {ui::LayerProperty::rotation, 0, -0.12, 0.9};
    else if (mood == "dispatch") rock = {ui::LayerProperty::rotation, -0.05, -0.16, 0.5};
    else if (mood == "connecting") rock = {ui::LayerProperty::rotation, 0.03, -0.03, 1.2};
    else if (mood == "oops") rock = {ui::LayerProperty::rotation, 0.2, 0.24, 1.4};
    else if (mood == "sleep") rock = {ui::LayerProperty::rotation, 0.18, 0.22, 2.2};
    return {.property = rock.property,
            .values = {rock.from, rock.to},
            .begin = now,
            .duration = seconds(rock.period),
            .repeatCount = ui::kRepeatForever,
            .autoreverses = true,
            .timing = ui::TimingCurve::easeInEaseOut()};
}

// Two short flickers, then steady for the rest of the cycle.
ui::LayerAnimation flicker(core::UptimePoint now) {
    return {.property = ui::LayerProperty::opacity,
            .values = {1, 0.25, 1, 0.35, 1, 1},
            .keyTimes = {0, 0.08, 0.16, 0.24, 0.32, 1},
            .begin = now,
            .duration = seconds(1.8),
            .repeatCount = ui::kRepeatForever,
            .calculation = ui::CalculationMode::discrete};
}

}  // namespace

bool StageMotion::known(std::string_view mood) noexcept {
    return std::find(kKnown.begin(), kKnown.end(), mood) != kKnown.end();
}

bool StageMotion::blinks(std::string_view mood) noexcept {
    return std::find(kBlinking.begin(), kBlinking.end(), mood) != kBlinking.end();
}

std::shared_ptr<PanelStageView> PanelStageView::create(std::optional<LumoFrames> frames, StageServices services) {
    auto view = std::make_shared<PanelStageView>(std::move(frames), std::move(services));
    view->build();
    return view;
}

PanelStageView::PanelStageView(std::optional<LumoFrames> frames, StageServices services)
    : View(ui::Rect{0, 0, kInitialWidth, kHeight}), frames_(std::move(frames)), services_(std::move(services)) {}

void PanelStageView::build() {
    figure_ = std::make_shared<ui::Layer>();
    rig_ = std::make_shared<ui::Layer>();
    body_ = std::make_shared<ui::Layer>();
    emblemLayer_ = std::make_shared<ui::Layer>();

    // The card; its layers' geometry is y-up, as the card is not flipped.
    ui::Layer& card = makeLayer();
    card.backgroundColour = ui::Color::fixed(kInk);
    card.cornerRadius = 12;
    card.masksToBounds = true;
    card.borderWidth = 0.5;
    card.borderColour = ui::Color::fixed({1, 1, 1, 0.06});
    card.sublayersYUp = true;
    setAccessibility({"", "", "group", ""});

    const double cellsWide = frames_ ? static_cast<double>(frames_->width) : 0;
    const double cellsHigh = frames_ ? static_cast<double>(frames_->height) : 0;
    const ui::Size figureSize = frames_ ? ui::Size{cellsWide * LumoFrames::kPointsPerCell, cellsHigh * LumoFrames::kPointsPerCell}
                                        : ui::Size{72, 90};
    // Its lowest 14 points are cut off by the card's bottom edge.
    figure_->setFrame({12, -14, figureSize.width, figureSize.height});
    // The rig scales from the middle of its bottom edge: the head dips, the feet stay.
    rig_->anchor = {0.5, 0};
    rig_->size = figureSize;
    rig_->position = ui::Point{figureSize.width / 2, 0};
    const ui::Rect whole{0, 0, figureSize.width, figureSize.height};
    body_->setFrame(whole);
    emblemLayer_->setFrame(whole);
    body_->magnification = ui::ImageFilter::nearest;
    emblemLayer_->magnification = ui::ImageFilter::nearest;
    if (frames_) {
        if (const auto box = LumoFrames::box(frames_->emblem); box && cellsWide > 0 && cellsHigh > 0) {
            // The emblem turns and moves about the middle of its bottom edge.
            const double mx = box->x + box->width / 2, my = box->y + box->height;
            emblemLayer_->anchor = {mx / cellsWide, 1 - my / cellsHigh};
            emblemLayer_->position = ui::Point{figureSize.width * mx / cellsWide, figureSize.height * (1 - my / cellsHigh)};
        }
        emblemLayer_->contents = frames_->render(frames_->emblem);
    }
    rig_->addSublayer(body_);
    rig_->addSublayer(emblemLayer_);
    figure_->addSublayer(rig_);
    card.addSublayer(figure_);

    name_ = std::make_shared<ui::Label>("Lumo");
    name_->fontSize = 12;
    name_->weight = ui::FontWeight::semibold;
    name_->colour = ui::Color::fixed(kCream);
    dot_ = std::make_shared<ui::View>();
    dot_->setPreferredSize(ui::Size{6, 6});
    dot_->makeLayer().cornerRadius = 3;
    title_ = std::make_shared<ui::Label>();
    title_->fontSize = 13;
    title_->weight = ui::FontWeight::medium;
    title_->colour = ui::Color::fixed(kCream);
    title_->maximumLines = 2;
    title_->preferredMaxWidth = 196;
    detail_ = std::make_shared<ui::Label>();
    detail_->fontSize = 11;
    detail_->colour = ui::Color::fixed(kMuted);
    // At most 200 points wide, as the title is by its wrapping width.
    detail_->preferredMaxWidth = 200;

    row_ = std::make_shared<ui::StackView>(ui::StackView::Orientation::horizontal);
    row_->spacing = 6;
    row_->alignment = ui::StackView::Alignment::center;
    row_->addArrangedSubview(name_);
    row_->addArrangedSubview(dot_);
    texts_ = std::make_shared<ui::StackView>(ui::StackView::Orientation::vertical);
    texts_->spacing = 4;
    texts_->alignment = ui::StackView::Alignment::leading;
    texts_->addArrangedSubview(row_);
    texts_->addArrangedSubview(title_);
    texts_->addArrangedSubview(detail_);
    addSubview(texts_);

    switches_ = std::make_shared<ui::StackView>(ui::StackView::Orientation::horizontal);
    switches_->spacing = 0;
    switches_->alignment = ui::StackView::Alignment::center;
    switches_->insets = {2, 2, 2, 2};
    ui::Layer& bar = switches_->makeLayer();
    bar.cornerRadius = 7;
    bar.backgroundColour = ui::Color{std::nullopt, kCream, 0.08};
    addSubview(switches_);

    show("idle");
}

void PanelStageView::layout() {
    const ui::Rect card = bounds();
    // Views are placed y-down: the text stack's centre lies 4 points above the card's.
    const ui::Size texts = texts_->fittingSize();
    const double width = std::max(0.0, std::min(texts.width, card.width - 100 - 12));
    texts_->setFrame({100, card.height / 2 - 4 - texts.height / 2, width, texts.height});
    const ui::Size bar = switches_->fittingSize();
    switches_->setFrame({card.width - 8 - bar.width, 8, bar.width, bar.height});
}

ui::ImagePtr PanelStageView::frameImage(const std::string& name) const {
    const auto found = images_.find(name);
    return found == images_.end() ? nullptr : found->second;
}

void PanelStageView::show(const std::string& frame) {
    if (!images_.contains(frame) && frames_) {
        if (const auto rects = frames_->frames.find(frame); rects != frames_->frames.end()) {
            // A failed rasterisation is tried again at a later showing.
            if (ui::ImagePtr image = frames_->render(rects->second)) images_[frame] = std::move(image);
            else images_.erase(frame);
        }
    }
    // Layers here have no implicit animation: the image swaps at once.
    ui::ImagePtr image = frameImage(frame);
    if (!image) image = frameImage("idle");
    body_->contents = std::move(image);
    requestFrames();
}

void PanelStageView::apply(const std::optional<PanelStage>& stage, const std::string& fallbackTitle) {
    const bool sameMood = (!stage && !stage_) || (stage && stage_ && stage->mood == stage_->mood);
    stage_ = stage;

    title_->setText(stage ? stage->title : fallbackTitle);
    const std::string detail = stage && stage->detail ? *stage->detail : std::string();
    detail_->setText(detail);
    detail_->setHidden(detail.empty());

    const std::string mood = stage && StageMotion::known(stage->mood) ? stage->mood : "idle";
    // A "dim" of false does not override the frame set's list.
    const bool inDimList = frames_ && std::find(frames_->dim.begin(), frames_->dim.end(), mood) != frames_->dim.end();
    const bool dim = !stage || stage->dim.value_or(false) || inDimList;

    ui::Color dotColour = ui::Color::system(ui::SystemColor::green);
    if (mood == "oops" || mood == "ask") dotColour = ui::Color::system(ui::SystemColor::orange);
    else if (dim || mood == "sleep") dotColour = ui::Color::fixed(kMuted);
    dot_->makeLayer().backgroundColour = dotColour;
    dot_->setNeedsDisplay();

    std::string label;
    for (const std::string* text : {&name_->text(), &title_->text(), &detail_->text()}) {
        if (text->empty()) continue;
        if (!label.empty()) label += ", ";
        label += *text;
    }
    setAccessibility({label, "", "group", ""});
    setNeedsDisplay();
    requestFrames();

    if (sameMood) {
        if (dim == dimmed_ && mood == mood_) return;
        setMood(mood, dim, false);
    } else {
        setMood(mood, dim, windowVisible());
    }
}

void PanelStageView::setSwitches(const std::vector<PanelEntry>& entries, Pick pick) {
    switches_->removeAllArrangedSubviews();
    switches_->setHidden(entries.empty());
    if (entries.empty()) return;
    for (const PanelEntry& entry : entries) {
        const bool selected = entry.checked.value_or(false);
        std::function<void()> press;
        if (!selected && pick) press = [pick, entry] { pick(entry); };
        switches_->addArrangedSubview(std::make_shared<StageSwitch>(entry.label.value_or(""), selected, std::move(press)));
    }
    setNeedsDisplay();
    requestFrames();
}

ui::Rect PanelStageView::emblemRect() const {
    if (!frames_) return {};
    const std::optional<ui::Rect> box = LumoFrames::box(frames_->emblem);
    if (!box) return {};
    const ui::Rect figure = figure_->frame();
    constexpr double scale = LumoFrames::kPointsPerCell;
    return {figure.x + box->x * scale, figure.y + (static_cast<double>(frames_->height) - (box->y + box->height)) * scale,
            box->width * scale, box->height * scale};
}

bool PanelStageView::reduceMotion() const { return services_.desktop && services_.desktop->settings().reduceMotion; }

bool PanelStageView::windowVisible() const {
    const ui::ViewWindow* host = window();
    return host && host->isVisible();
}

core::UptimePoint PanelStageView::now() const { return services_.clock->uptime(); }

void PanelStageView::setMood(const std::string& mood, bool dim, bool pop) {
    mood_ = mood;
    dimmed_ = dim;
    if (!landing_) show(mood_);
    figure_->opacity = dim ? kDimmedOpacity : 1;
    rig_->removeAnimation("loop");
    emblemLayer_->removeAnimation("loop");
    emblemLayer_->removeAnimation("flicker");
    if (pop && !reduceMotion()) squash(0.94, 1.04);
    startLoops();
    requestFrames();
}

void PanelStageView::startLoops() {
    blinkTimer_.reset();
    // A dimmed stage has no loops and no blink; nor has a stage nobody sees.
    if (reduceMotion() || !windowVisible() || dimmed_) return;
    const core::UptimePoint at = now();
    rig_->addAnimation("loop", breathing(mood_, at));
    if (mood_ == "connecting") emblemLayer_->addAnimation("flicker", flicker(at));
    emblemLayer_->addAnimation("loop", emblemLoop(mood_, at));
    if (StageMotion::blinks(mood_)) scheduleBlink();
    requestFrames();
}

void PanelStageView::squash(double y, double x) {
    figure_->addAnimation("squash", {.property = ui::LayerProperty::transform,
                                     .keyTimes = {0, 0.3, 0.65, 1},
                                     .begin = now(),
                                     .duration = seconds(0.36),
                                     .transformValues = {ui::LayerTransform{}, ui::LayerTransform::scaled(x, y),
                                                         ui::LayerTransform::scaled(0.98, 1.03), ui::LayerTransform{}}});
    requestFrames();
}

void PanelStageView::scheduleBlink() {
    // Uniform over the closed interval: 53 random bits over 2^53 - 1 reach both ends.
    const double unit = static_cast<double>(services_.random->uint64() >> 11) / static_cast<double>((std::uint64_t{1} << 53) - 1);
    const double delay = kBlinkMinSeconds + unit * (kBlinkMaxSeconds - kBlinkMinSeconds);
    std::weak_ptr<View> weak = weak_from_this();
    blinkTimer_ = std::make_unique<ui::DelayedCall>(services_.mainExecutor, *services_.clock, seconds(delay), [weak] {
        const std::shared_ptr<View> strong = weak.lock();
        if (!strong) return;
        auto& self = static_cast<PanelStageView&>(*strong);
        // Hidden or landing: nothing, and no further blink until the loops start again.
        if (self.landing_ || !self.windowVisible()) return;
        self.show("blink");
        self.after(kBlinkSeconds, [](PanelStageView& view) {
            if (view.landing_) return;
            view.show(view.mood_);
            view.scheduleBlink();
        });
    });
}

void PanelStageView::after(double delay, std::function<void(PanelStageView&)> step) {
    std::erase_if(steps_, [](const auto& call) { return !call->pending(); });
    std::weak_ptr<View> weak = weak_from_this();
    steps_.push_back(std::make_unique<ui::DelayedCall>(services_.mainExecutor, *services_.clock, seconds(delay),
                                                       [weak, step = std::move(step)] {
                                                           if (const std::shared_ptr<View> strong = weak.lock()) {
                                                               step(static_cast<PanelStageView&>(*strong));
                                                           }
                                                       }));
}

void PanelStageView::beginEntrance() {
    stop();
    if (reduceMotion()) {
        show(mood_);
        startLoops();
        return;
    }
    landing_ = true;
    emblemLayer_->opacity = 0;
    show("idle");
    // The figure rises from below the card's edge and stays sunk until the spring starts.
    const ui::Spring spring{1, 170, 14};
    figure_->addAnimation("rise", {.property = ui::LayerProperty::translateY,
                                   .values = {-0.8 * figure_->size.height, 0},
                                   .begin = now() + 80ms,
                                   .duration = spring.settlingDuration(),
                                   .fill = ui::FillMode::backwards,
                                   .spring = spring});
    requestFrames();
}

void PanelStageView::land() {
    emblemLayer_->opacity = 1;
    requestFrames();
    if (!landing_) return;
    squash(0.9, 1.06);
    show("happy");
    after(kLandingSeconds, [](PanelStageView& view) {
        if (!view.landing_) return;
        view.landing_ = false;
        view.show(view.mood_);
        view.startLoops();
    });
}

void PanelStageView::beginExit() {
    blinkTimer_.reset();
    landing_ = false;
    emblemLayer_->opacity = 0;
    if (!reduceMotion()) {
        // Kept after its end: the figure stays sunk until the controller removes it.
        figure_->addAnimation("sink", {.property = ui::LayerProperty::translateY,
                                       .values = {0, -0.8 * figure_->size.height},
                                       .begin = now(),
                                       .duration = seconds(0.2),
                                       .timing = ui::TimingCurve{0.5, 0, 0.8, 0.4},
                                       .fill = ui::FillMode::forwards,
                                       .removedOnCompletion = false});
    }
    requestFrames();
}

void PanelStageView::stop() {
    blinkTimer_.reset();
    rig_->removeAllAnimations();
    emblemLayer_->removeAllAnimations();
    figure_->removeAllAnimations();
    landing_ = false;
}

}  // namespace lumorra::tray
