#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraMacKit/update/MacAppUpdateInstaller.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumorra::mackit {

// The delegate of one package download: caps its size, reports progress at most every 0.1 s of
// uptime (and the final byte count), moves the finished file into place and resumes its waiter once.
// The transport (a download task and its session) is an interface, so any HTTP stack can drive it.
class MacAppUpdateDownload {
public:
    static constexpr std::int64_t maximumBytes = 1'500'000'000;

    class Task {
    public:
        virtual ~Task() = default;
        virtual void cancel() = 0;
    };
    class Session {
    public:
        virtual ~Session() = default;
        virtual void finishTasksAndInvalidate() = 0;
    };
    struct Response {
        int status = 0;
        core::HttpHeaders headers;
        bool operator==(const Response&) const = default;
    };
    using Progress = std::function<void(MacAppUpdateStage)>;  // runs on the main executor
    // Exactly one of error and response is set.
    using Continuation = std::function<void(std::exception_ptr, std::optional<Response>)>;

    MacAppUpdateDownload(Progress progress, std::filesystem::path destination, core::asio::any_io_executor main,
                         core::Clock& clock, std::shared_ptr<Session> session);

    // The starter: stores the task and the waiter before it resumes the task.
    void start(std::shared_ptr<Task> task, Continuation continuation);
    // Once cancelled, the download ends with a cancellation error whatever else happens.
    void cancel();

    // Delegate callbacks.
    void bytesWritten(std::int64_t totalWritten, std::int64_t totalExpected);
    void finishedDownloading(const std::filesystem::path& temporaryFile);
    void completed(std::exception_ptr taskError, std::optional<Response> response);

private:
    Progress progress_;
    std::filesystem::path destination_;
    core::asio::any_io_executor main_;
    core::Clock& clock_;
    std::shared_ptr<Session> session_;

    std::mutex lock_;  // never held while calling out
    std::optional<core::UptimePoint> lastPublishedAt_;
    std::shared_ptr<Task> task_;
    Continuation continuation_;
    bool cancelled_ = false;
    std::exception_ptr failure_;
};

}  // namespace lumorra::mackit
