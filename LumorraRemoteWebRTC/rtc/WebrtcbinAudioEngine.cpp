/*
 * Drives one source node from a thread that setObserver() starts and the destructor joins. Each
 * tick first decides whether the engine should run (live observer, manual mode, a playing line),
 * reports a change of that to the observer, and only then renders. Samples flow once a node is
 * both attached and connected in the accepted format. The mutex is released around observer and
 * node callbacks, so an observer can call attach() or connectToMainMixer() from inside them.
 */
#include "rtc/WebrtcbinAudioEngine.h"

#include "rtc/WebrtcbinAudioDeviceModule.h"
#include "rtc/WebrtcbinSendLine.h"

#include <chrono>

namespace lumorra::webrtc::rtc {

WebrtcbinAudioEngine::WebrtcbinAudioEngine(Lines lines, std::function<bool()> manual)
    : lines_(std::move(lines)), manual_(std::move(manual)) {}

WebrtcbinAudioEngine::~WebrtcbinAudioEngine() {
    {
        // Set under the mutex so the render thread cannot miss it between testing the predicate
        // and going to sleep.
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::shared_ptr<RtcAudioDeviceObserver> observer;
    {
        std::scoped_lock lock(mutex_);
        observer = observer_.lock();
    }
    // The join above makes it sound to read the render thread's own flags here. An engine never
    // announced as created is not announced as released.
    if (!observer || !created_) return;
    if (running_) {
        observer->didStopEngine(*this, false, true);
        observer->didDisableEngine(*this, false, true);
    }
    observer->willReleaseEngine(*this);
}

void WebrtcbinAudioEngine::setObserver(std::weak_ptr<RtcAudioDeviceObserver> observer) {
    std::scoped_lock lock(mutex_);
    observer_ = std::move(observer);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void WebrtcbinAudioEngine::attach(std::shared_ptr<RtcAudioSourceNode> node) {
    std::scoped_lock lock(mutex_);
    node_ = std::move(node);
    // A new node has to be connected afresh before tick() renders it.
    connected_ = false;
}

void WebrtcbinAudioEngine::detach(const std::shared_ptr<RtcAudioSourceNode>& node) {
    std::scoped_lock lock(mutex_);
    // A late detach of a node already replaced leaves its successor in place.
    if (node_ != node) return;
    node_.reset();
    connected_ = false;
}

void WebrtcbinAudioEngine::connectToMainMixer(const std::shared_ptr<RtcAudioSourceNode>& node,
                                              const RtcAudioFormat& format) {
    // The send lines take 48 kHz mono; the mixer converts nothing.
    std::scoped_lock lock(mutex_);
    // Any other format, such as 48 kHz stereo, leaves the node attached but unrendered.
    if (node_ == node) connected_ = format == RtcAudioFormat{48000, 1};
}

void WebrtcbinAudioEngine::run() {
    std::vector<float> scratch(kSamplesPerRender);
    // steady_clock is the uptime clock here.
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        next += std::chrono::milliseconds(10);
        const auto now = std::chrono::steady_clock::now();
        // Deadlines build on the previous one, so small delays do not add up. With a deadline of
        // 110 ms, waking at 160 ms keeps it and catches up, while waking at 250 ms moves it to
        // 250.
        if (next < now - std::chrono::milliseconds(100)) next = now;  // after a stall, no burst of catch-up
        // True only when stopping; a plain timeout returns false and goes on to the tick.
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
        // tick() takes this non-recursive mutex itself and would deadlock if it were still held.
        lock.unlock();
        tick(scratch);
        lock.lock();
    }
}

void WebrtcbinAudioEngine::tick(std::vector<float>& scratch) {
    std::shared_ptr<RtcAudioDeviceObserver> observer;
    {
        std::scoped_lock lock(mutex_);
        observer = observer_.lock();
        // A gone observer leaves no node behind whose callback could reach it.
        if (!observer) node_.reset();
    }
    std::vector<std::shared_ptr<WebrtcbinSendLine>> playing;
    if (manual_())
        for (auto& line : lines_())
            if (line->isPlaying()) playing.push_back(std::move(line));
    const bool run = observer && !playing.empty();
    if (run && !running_) {
        // Creation is reported once per engine, while enabling and starting repeat each time lines
        // begin playing again.
        if (!created_) observer->didCreateEngine(*this);
        created_ = true;
        observer->willEnableEngine(*this, false, true);
        observer->configureInput(*this, nullptr, RtcAudioFormat{48000, 1});
        observer->configureOutput(*this, RtcAudioFormat{48000, 1});
        observer->willStartEngine(*this, false, true);
        running_ = true;
    } else if (!run && running_) {
        // With the observer gone there is nobody to tell, but running_ must still fall so that a
        // later observer gets a full start.
        if (observer) {
            observer->didStopEngine(*this, false, true);
            observer->didDisableEngine(*this, false, true);
        }
        running_ = false;
    }
    if (!running_) return;
    std::shared_ptr<RtcAudioSourceNode> node;
    {
        std::scoped_lock lock(mutex_);
        if (connected_) node = node_;
    }
    if (!node) return;
    bool silence = false;
    // A non-zero result drops this block for all lines, so stale scratch contents are not sent.
    if (node->render(scratch, silence) != 0) return;
    for (const auto& line : playing) line->pushAudio(scratch);
}

}  // namespace lumorra::webrtc::rtc
