#pragma once

#include "LumorraCore/async/Promise.h"
#include "LumorraPlatform/capture/ScreenCaptureService.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::testing {

class ScriptedCaptureStream;

// Screen capture as a test scripts it. Content queries answer `content`, unless a scripted answer is
// queued: a failure (domain, code), a delay until release(), or none ever. Streams do nothing by
// themselves: the test emits samples (on the queue the output was added with), reports stops and
// makes adds, updates or starts fail; every call is recorded. Completions are posted to
// `completions`, which the test runs.
class ScriptedScreenCapture final : public platform::ScreenCaptureService {
public:
    struct Failure {
        std::string domain;
        std::int64_t code = 0;
    };
    struct Delay {};  // until release()
    struct Never {};
    using Answer = std::variant<platform::ShareableContent, Failure, Delay, Never>;

    explicit ScriptedScreenCapture(core::asio::any_io_executor completions) : completions_(std::move(completions)) {}

    core::asio::awaitable<platform::ShareableContent> shareableContent() override;
    std::shared_ptr<platform::CaptureStream> makeStream(platform::CaptureContentFilter filter,
                                                        platform::CaptureStreamConfiguration configuration,
                                                        std::weak_ptr<platform::CaptureStreamDelegate> delegate) override;

    void setContent(platform::ShareableContent content);
    void queueAnswer(Answer answer);
    // Lets the oldest delayed query go on with `content`.
    void release();
    // Runs on every stream made from now on, before it is handed out (to make its add, start or
    // updates fail, or place its first sample).
    void scriptStreams(std::function<void(ScriptedCaptureStream&)> script);

    int contentQueries() const;
    std::vector<std::shared_ptr<ScriptedCaptureStream>> streams() const;

private:
    core::asio::any_io_executor completions_;
    mutable std::mutex lock_;
    platform::ShareableContent content_;
    std::deque<Answer> answers_;
    std::deque<std::shared_ptr<core::Promise<std::monostate>>> delayed_;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> never_;
    int queries_ = 0;
    std::function<void(ScriptedCaptureStream&)> script_;
    std::vector<std::shared_ptr<ScriptedCaptureStream>> streams_;
};

class ScriptedCaptureStream final : public platform::CaptureStream {
public:
    // Where a scripted start puts its first sample relative to its completion.
    enum class StartSample { none, beforeCompletion, afterCompletion };

    ScriptedCaptureStream(core::asio::any_io_executor completions, platform::CaptureContentFilter filter,
                          platform::CaptureStreamConfiguration configuration,
                          std::weak_ptr<platform::CaptureStreamDelegate> delegate)
        : completions_(std::move(completions)), filter_(std::move(filter)), configuration_(configuration),
          delegate_(std::move(delegate)) {}

    void addOutput(std::shared_ptr<platform::CaptureStreamOutput> output, platform::CaptureOutputType type,
                   core::asio::any_io_executor queue) override;
    void removeOutput(platform::CaptureOutputType type) override;
    void startCapture(platform::CaptureCompletion completion) override;
    void stopCapture(platform::CaptureCompletion completion) override;
    void updateConfiguration(platform::CaptureStreamConfiguration configuration,
                             platform::CaptureCompletion completion) override;
    void updateContentFilter(platform::CaptureContentFilter filter, platform::CaptureCompletion completion) override;

    // Posts the sample to the output of its type on that output's queue; false without such an output.
    bool emitSample(const platform::CaptureSample& sample);
    // The stream stops on its own: the delegate is told with this error on the completion executor.
    void reportStop(std::exception_ptr error);

    // Scripting, set before the call they affect.
    void failAdd(std::exception_ptr error);
    void failStart(std::exception_ptr error);
    void failUpdates(std::exception_ptr error);
    void setStartSample(StartSample order, platform::CaptureSample sample);

    std::vector<std::string> calls() const;
    platform::CaptureContentFilter filter() const;
    platform::CaptureStreamConfiguration configuration() const;
    bool running() const;

private:
    void complete(const platform::CaptureCompletion& completion, std::exception_ptr error);

    core::asio::any_io_executor completions_;
    mutable std::mutex lock_;
    platform::CaptureContentFilter filter_;
    platform::CaptureStreamConfiguration configuration_;
    std::weak_ptr<platform::CaptureStreamDelegate> delegate_;
    struct Attached {
        platform::CaptureOutputType type;
        std::shared_ptr<platform::CaptureStreamOutput> output;
        core::asio::any_io_executor queue;
    };
    std::vector<Attached> outputs_;
    std::vector<std::string> calls_;
    std::exception_ptr addError_, startError_, updateError_;
    StartSample startOrder_ = StartSample::none;
    platform::CaptureSample startSample_;
    bool running_ = false;
};

}  // namespace lumorra::testing
