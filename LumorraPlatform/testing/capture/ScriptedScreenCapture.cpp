/*
 * Answers content queries and makes capture streams from a script, with no real screen behind
 * them. A query takes the next queued answer, which may throw, return its own content or wait;
 * with none queued it returns content_. Streams log the capture calls made on them, and post
 * completions, samples and stop reports to executors instead of calling them inline. Both classes
 * guard their state with lock_ and release it before they run a script, fulfil a promise or post.
 */
#include "LumorraPlatform/testing/capture/ScriptedScreenCapture.h"

#include "LumorraPlatform/system/PlatformError.h"

#include <boost/asio/post.hpp>

namespace lumorra::testing {

namespace asio = core::asio;
using namespace platform;

// Each call uses up one answer, in queue order. With a Failure and then a Delay queued, the first
// call throws, the second waits for release(), and a third returns content_ at once.
asio::awaitable<ShareableContent> ScriptedScreenCapture::shareableContent() {
    std::optional<Answer> answer;
    std::shared_ptr<core::Promise<std::monostate>> wait;
    {
        std::scoped_lock hold(lock_);
        ++queries_;
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
        if (answer && std::holds_alternative<Delay>(*answer)) {
            wait = std::make_shared<core::Promise<std::monostate>>();
            // Stored under the same lock that took the answer, so release() ends the waits in the
            // order the queries came.
            delayed_.push_back(wait);
        } else if (answer && std::holds_alternative<Never>(*answer)) {
            wait = std::make_shared<core::Promise<std::monostate>>();
            // release() takes from delayed_ alone, so it does not end this wait.
            never_.push_back(wait);
        }
    }
    if (answer) {
        if (const auto* failure = std::get_if<Failure>(&*answer)) throw PlatformError(failure->domain, failure->code);
        if (const auto* content = std::get_if<ShareableContent>(&*answer)) co_return *content;
    }
    // lock_ is not held across the wait, so release() and setContent() can run meanwhile. content_
    // is read afterwards: a delayed query returns what is set by then, not what was set when it
    // began.
    if (wait) co_await wait->get();
    std::scoped_lock hold(lock_);
    co_return content_;
}

std::shared_ptr<CaptureStream> ScriptedScreenCapture::makeStream(CaptureContentFilter filter,
                                                                 CaptureStreamConfiguration configuration,
                                                                 std::weak_ptr<CaptureStreamDelegate> delegate) {
    auto stream = std::make_shared<ScriptedCaptureStream>(completions_, std::move(filter), configuration, std::move(delegate));
    std::function<void(ScriptedCaptureStream&)> script;
    {
        std::scoped_lock hold(lock_);
        streams_.push_back(stream);
        script = script_;
    }
    // The stream is already in streams_, but the caller does not have it yet, so failures or a
    // start sample set here are in place before its first call. The script runs as a copy with
    // lock_ free and may call back into this object.
    if (script) script(*stream);
    return stream;
}

void ScriptedScreenCapture::setContent(ShareableContent content) {
    std::scoped_lock hold(lock_);
    content_ = std::move(content);
}

void ScriptedScreenCapture::queueAnswer(Answer answer) {
    std::scoped_lock hold(lock_);
    answers_.push_back(std::move(answer));
}

// Ends the oldest delayed query. With none waiting the call has no effect and is not saved up for
// a later one.
void ScriptedScreenCapture::release() {
    std::shared_ptr<core::Promise<std::monostate>> next;
    {
        std::scoped_lock hold(lock_);
        if (delayed_.empty()) return;
        next = std::move(delayed_.front());
        delayed_.pop_front();
    }
    // Fulfilled with lock_ free, because the resumed query takes it again to read content_.
    next->setValue({});
}

void ScriptedScreenCapture::scriptStreams(std::function<void(ScriptedCaptureStream&)> script) {
    std::scoped_lock hold(lock_);
    script_ = std::move(script);
}

int ScriptedScreenCapture::contentQueries() const {
    std::scoped_lock hold(lock_);
    return queries_;
}

std::vector<std::shared_ptr<ScriptedCaptureStream>> ScriptedScreenCapture::streams() const {
    std::scoped_lock hold(lock_);
    return streams_;
}

// An empty completion is skipped. Posting keeps the completion from running inside the call that
// caused it, even when that call is made on completions_.
void ScriptedCaptureStream::complete(const CaptureCompletion& completion, std::exception_ptr error) {
    if (completion) asio::post(completions_, [completion, error] { completion(error); });
}

void ScriptedCaptureStream::addOutput(std::shared_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                                      asio::any_io_executor queue) {
    std::scoped_lock hold(lock_);
    calls_.push_back("addOutput");
    // The call is already logged when this throws, and no output is attached.
    if (addError_) std::rethrow_exception(addError_);
    outputs_.push_back({type, std::move(output), std::move(queue)});
}

void ScriptedCaptureStream::removeOutput(CaptureOutputType type) {
    std::scoped_lock hold(lock_);
    calls_.push_back("removeOutput");
    const auto before = outputs_.size();
    std::erase_if(outputs_, [type](const Attached& attached) { return attached.type == type; });
    // An unchanged size means that no output of this type was attached.
    if (outputs_.size() == before) throw PlatformError("SCStreamErrorDomain", -3802, "no such output");
}

// Copies the script under one lock and then lets go, since emitSample takes lock_ itself. The
// order set is the order of posting: the sample goes to the output's queue and the completion to
// completions_, so they are sure to run in that order only if both share one serial executor.
void ScriptedCaptureStream::startCapture(CaptureCompletion completion) {
    StartSample order;
    std::exception_ptr error;
    CaptureSample sample;
    {
        std::scoped_lock hold(lock_);
        calls_.push_back("startCapture");
        order = startOrder_;
        error = startError_;
        sample = startSample_;
        running_ = !error;
    }
    if (order == StartSample::beforeCompletion) emitSample(sample);
    complete(completion, error);
    if (order == StartSample::afterCompletion) emitSample(sample);
}

void ScriptedCaptureStream::stopCapture(CaptureCompletion completion) {
    {
        std::scoped_lock hold(lock_);
        calls_.push_back("stopCapture");
        running_ = false;
    }
    complete(completion, nullptr);
}

void ScriptedCaptureStream::updateConfiguration(CaptureStreamConfiguration configuration, CaptureCompletion completion) {
    std::exception_ptr error;
    {
        std::scoped_lock hold(lock_);
        calls_.push_back("updateConfiguration");
        error = updateError_;
        // On failure the old configuration stays, and the error reaches the caller through the
        // completion, not as an exception.
        if (!error) configuration_ = configuration;
    }
    complete(completion, error);
}

void ScriptedCaptureStream::updateContentFilter(CaptureContentFilter filter, CaptureCompletion completion) {
    std::exception_ptr error;
    {
        std::scoped_lock hold(lock_);
        calls_.push_back("updateContentFilter");
        // The same error serves updateConfiguration, so failUpdates() makes both kinds of update
        // fail.
        error = updateError_;
        if (!error) filter_ = std::move(filter);
    }
    complete(completion, error);
}

// If several outputs have the sample's type, the last one added gets it. True means that the
// sample was posted, not that it has arrived. The posted handler shares ownership of the output,
// so a removeOutput in between does not stop the delivery.
bool ScriptedCaptureStream::emitSample(const CaptureSample& sample) {
    std::shared_ptr<CaptureStreamOutput> output;
    asio::any_io_executor queue;
    {
        std::scoped_lock hold(lock_);
        for (const Attached& attached : outputs_) {
            if (attached.type == sample.outputType) {
                output = attached.output;
                queue = attached.queue;
            }
        }
    }
    if (!output) return false;
    asio::post(queue, [output, sample] { output->didOutputSample(sample, sample.outputType); });
    return true;
}

void ScriptedCaptureStream::reportStop(std::exception_ptr error) {
    std::weak_ptr<CaptureStreamDelegate> delegate;
    {
        std::scoped_lock hold(lock_);
        running_ = false;
        delegate = delegate_;
    }
    // The delegate stays weak until the report runs; if it is gone by then, the report is dropped.
    asio::post(completions_, [delegate, error] {
        if (auto target = delegate.lock()) target->didStopWithError(error);
    });
}

// The error holds for every later addOutput until it is replaced; a null pointer lifts it.
void ScriptedCaptureStream::failAdd(std::exception_ptr error) {
    std::scoped_lock hold(lock_);
    addError_ = std::move(error);
}

void ScriptedCaptureStream::failStart(std::exception_ptr error) {
    std::scoped_lock hold(lock_);
    startError_ = std::move(error);
}

void ScriptedCaptureStream::failUpdates(std::exception_ptr error) {
    std::scoped_lock hold(lock_);
    updateError_ = std::move(error);
}

void ScriptedCaptureStream::setStartSample(StartSample order, CaptureSample sample) {
    std::scoped_lock hold(lock_);
    startOrder_ = order;
    startSample_ = std::move(sample);
}

std::vector<std::string> ScriptedCaptureStream::calls() const {
    std::scoped_lock hold(lock_);
    return calls_;
}

CaptureContentFilter ScriptedCaptureStream::filter() const {
    std::scoped_lock hold(lock_);
    return filter_;
}

CaptureStreamConfiguration ScriptedCaptureStream::configuration() const {
    std::scoped_lock hold(lock_);
    return configuration_;
}

bool ScriptedCaptureStream::running() const {
    std::scoped_lock hold(lock_);
    return running_;
}

}  // namespace lumorra::testing
