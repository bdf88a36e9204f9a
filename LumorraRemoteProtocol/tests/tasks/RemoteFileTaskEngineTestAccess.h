#pragma once

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include <memory>
#include <optional>

namespace lumorra::protocol {

// Reaches the engine's private steps from tests, each run on the engine's strand.
class RemoteFileTaskEngineTestAccess {
public:
    using Engine = RemoteFileTaskEngine;
    using Reply = Engine::Reply;
    using SendOutcome = Engine::SendOutcome;
    using StreamOutcome = Engine::StreamOutcome;
    using Frame = Engine::Frame;

    struct State {
        std::uint64_t epoch = 0;
        bool attached = false;
        bool closed = false;
        std::size_t pumps = 0;  // pump tasks running
        std::size_t attachWaiters = 0;
        std::size_t waiters = 0;
        std::size_t earlyReplies = 0;
        std::size_t runs = 0;
    };

    template <class T, class Fn>
    static core::asio::awaitable<T> onEngine(std::shared_ptr<Engine> engine, Fn fn) {
        return core::call(engine->strand(), [engine, fn]() -> core::asio::awaitable<T> { co_return fn(*engine); });
    }

    static core::asio::awaitable<State> state(std::shared_ptr<Engine> engine) {
        return onEngine<State>(engine, [](Engine& e) {
            return State{e.linkEpoch_,        static_cast<bool>(e.sender_), e.closed_,
                         e.pumps_.size(),     e.attachWaiters_.size(),      e.waiters_.size(),
                         e.earlyReplies_.size(), e.runs_.size()};
        });
    }

    // One runner step's count: the file at `index` changed by `change`, the counters moved by its share.
    static void recountStep(RemoteFileTask& task, std::size_t index,
                            const std::function<void(RemoteFileTaskFile&)>& change) {
        const auto before = Engine::FileShare::of(task.files.at(index));
        change(task.files[index]);
        Engine::recountFile(task, before, index);
    }

    // The frames processing takes on, kept by the test (set before the first attach).
    static void probeProcessing(const std::shared_ptr<Engine>& engine, std::function<void(const Frame&)> probe) {
        engine->processProbe_ = std::move(probe);
    }

    static core::asio::awaitable<SendOutcome> sendFrame(std::shared_ptr<Engine> engine, Frame frame,
                                                        std::uint64_t epoch,
                                                        std::optional<std::pair<core::Uuid, core::Uuid>> run) {
        Engine* raw = engine.get();
        return core::call(raw->strand(), [engine, frame, epoch, run]() {
            return engine->sendFrame(frame, epoch, run);
        });
    }

    // `count` sends of one frame in a row on the strand, as a stream does; answers how many went out.
    static core::asio::awaitable<std::size_t> sendRepeatedly(std::shared_ptr<Engine> engine, Frame frame,
                                                             std::uint64_t epoch, std::size_t count) {
        Engine* raw = engine.get();
        return core::call(raw->strand(), [engine, frame, epoch, count]() { return repeat(engine, frame, epoch, count); });
    }

    static core::asio::awaitable<bool> enqueue(std::shared_ptr<Engine> engine, RemoteFileMessage message) {
        return onEngine<bool>(engine, [message](Engine& e) {
            e.enqueue(message);
            return true;
        });
    }

    // Dispatches a message as if it had been received, also one the wire could not carry.
    static core::asio::awaitable<bool> handle(std::shared_ptr<Engine> engine, RemoteFileMessage message) {
        return onEngine<bool>(engine, [message](Engine& e) {
            e.handle(message);
            return true;
        });
    }

    static core::asio::awaitable<bool> setRun(std::shared_ptr<Engine> engine, core::Uuid id, core::Uuid token) {
        return onEngine<bool>(engine, [id, token](Engine& e) {
            e.runs_.insert_or_assign(id, token);
            return true;
        });
    }

    static core::asio::awaitable<bool> setPreparing(std::shared_ptr<Engine> engine, core::Uuid id) {
        return onEngine<bool>(engine, [id](Engine& e) {
            e.preparing_.insert_or_assign(id, core::Uuid::random());
            return true;
        });
    }

    // Whether `id` is still preparing, and whether it is marked cancelled while preparing.
    static core::asio::awaitable<std::pair<bool, bool>> preparation(std::shared_ptr<Engine> engine, core::Uuid id) {
        return onEngine<std::pair<bool, bool>>(engine, [id](Engine& e) {
            return std::pair{e.preparing_.count(id) != 0, e.cancelledWhilePreparing_.count(id) != 0};
        });
    }

    static core::asio::awaitable<bool> owns(std::shared_ptr<Engine> engine, core::Uuid id, core::Uuid token) {
        return onEngine<bool>(engine, [id, token](Engine& e) { return e.owns(id, token); });
    }

    // Queues a frame as though it had come in on the link of `epoch`.
    static void receiveUnder(const std::shared_ptr<Engine>& engine, Frame frame, std::uint64_t epoch) {
        engine->inboxBytes_ += frame.size();
        engine->inbox_->send({std::move(frame), epoch});
    }

    // Holds the engine only while the wait is registered.
    static core::asio::awaitable<Reply> awaitReply(std::shared_ptr<Engine> engine, core::Uuid id,
                                                   core::Duration timeout) {
        Engine* raw = engine.get();
        return core::call(raw->strand(), [raw, id, timeout]() { return raw->awaitReply(id, timeout); });
    }

    static core::asio::awaitable<bool> resolveReply(std::shared_ptr<Engine> engine, core::Uuid id, Reply reply) {
        return onEngine<bool>(engine, [id, reply](Engine& e) {
            e.resolveReply(id, reply);
            return true;
        });
    }

    static core::asio::awaitable<bool> extendReply(std::shared_ptr<Engine> engine, core::Uuid id) {
        return onEngine<bool>(engine, [id](Engine& e) {
            e.extendReply(id);
            return true;
        });
    }

    static core::asio::awaitable<bool> resolveAllWaiters(std::shared_ptr<Engine> engine, Reply reply) {
        return onEngine<bool>(engine, [reply](Engine& e) {
            e.resolveAllWaiters(reply);
            return true;
        });
    }

    static core::asio::awaitable<std::optional<StreamOutcome>> takeEarlyReply(std::shared_ptr<Engine> engine,
                                                                              core::Uuid id) {
        return onEngine<std::optional<StreamOutcome>>(engine, [id](Engine& e) { return e.takeEarlyReply(id); });
    }

    static core::asio::awaitable<bool> addIncoming(std::shared_ptr<Engine> engine,
                                                   std::shared_ptr<Engine::Incoming> entry) {
        return onEngine<bool>(engine, [entry](Engine& e) {
            const auto id = entry->id;
            e.incoming_.insert_or_assign(id, std::move(*entry));
            return true;
        });
    }
    static core::asio::awaitable<StreamOutcome> streamFile(std::shared_ptr<Engine> engine, core::Uuid id,
                                                           std::filesystem::path url, std::uint64_t size,
                                                           std::uint64_t offset, core::Uuid run) {
        Engine* raw = engine.get();
        return core::call(raw->strand(), [raw, id, url, size, offset, run]() {
            return raw->streamFile(id, url, nullptr, size, offset, run, raw->linkEpoch_, {});
        });
    }
    // Host maintenance loops running.
    static core::asio::awaitable<std::size_t> sweepers(std::shared_ptr<Engine> engine) {
        return onEngine<std::size_t>(engine, [](Engine& e) { return e.sweeper_.size(); });
    }
    static core::asio::awaitable<bool> hasReceipt(std::shared_ptr<Engine> engine, core::Uuid id) {
        return onEngine<bool>(engine, [id](Engine& e) { return e.incoming_.count(id) != 0; });
    }

    // withHashingKeepalive around a body that waits `bodyTime` on `clock`.
    static core::asio::awaitable<bool> keepaliveAround(std::shared_ptr<Engine> engine, std::optional<core::Uuid> id,
                                                       std::uint64_t epoch, core::Clock& clock,
                                                       core::Duration bodyTime) {
        Engine* raw = engine.get();
        return core::call(raw->strand(), [engine, id, epoch, clock = &clock, bodyTime]() {
            return keepalive(engine, id, epoch, clock, bodyTime);
        });
    }

    // The version-1 bridge's run of one task, to its end.
    static core::asio::awaitable<bool> runLegacyTask(std::shared_ptr<Engine> engine, core::Uuid id) {
        Engine* raw = engine.get();
        return core::call(raw->strand(), [engine, id]() { return legacyRun(engine, id); });
    }

    // Puts a task in the table as it stands, appending its id to the order when it is new.
    static core::asio::awaitable<bool> putTask(std::shared_ptr<Engine> engine, RemoteFileTask task) {
        return onEngine<bool>(engine, [task](Engine& e) {
            if (e.taskTable_.count(task.id) == 0) e.order_.push_back(task.id);
            e.taskTable_.insert_or_assign(task.id, task);
            return true;
        });
    }
    static core::asio::awaitable<bool> addProgress(std::shared_ptr<Engine> engine, core::Uuid task, core::Uuid file,
                                                   std::uint64_t transferred) {
        return onEngine<bool>(engine, [task, file, transferred](Engine& e) {
            e.addProgress(task, file, transferred);
            return true;
        });
    }
    // `count` chunk reports of 16 KiB for one file in a row, as a transfer makes them.
    static core::asio::awaitable<bool> addProgressRepeatedly(std::shared_ptr<Engine> engine, core::Uuid task,
                                                             core::Uuid file, std::size_t count) {
        return onEngine<bool>(engine, [task, file, count](Engine& e) {
            for (std::size_t i = 1; i <= count; ++i) e.addProgress(task, file, i * 16'384);
            return true;
        });
    }
    static core::asio::awaitable<bool> updateFile(std::shared_ptr<Engine> engine, core::Uuid task, std::size_t index,
                                                  std::function<void(RemoteFileTaskFile&)> change) {
        return onEngine<bool>(engine, [task, index, change](Engine& e) {
            e.updateFile(task, index, change);
            return true;
        });
    }
    static core::asio::awaitable<bool> notifyProgress(std::shared_ptr<Engine> engine, bool force) {
        return onEngine<bool>(engine, [force](Engine& e) {
            e.notifyProgress(force);
            return true;
        });
    }
    static core::asio::awaitable<std::vector<RemoteFileSpeedMeter::Sample>> samples(std::shared_ptr<Engine> engine,
                                                                                   core::Uuid task) {
        return onEngine<std::vector<RemoteFileSpeedMeter::Sample>>(engine, [task](Engine& e) {
            auto found = e.meters_.find(task);
            return found == e.meters_.end() ? std::vector<RemoteFileSpeedMeter::Sample>{} : found->second.samples;
        });
    }

    using FileOutcome = Engine::FileOutcome;
    using Plan = Engine::Plan;
    using PlannedTask = Engine::PlannedTask;
    static core::asio::awaitable<Plan> plan(std::shared_ptr<Engine> engine, RemoteFileTask task) {
        Engine* raw = engine.get();
        return core::call(raw->strand(), [engine, task]() { return engine->plan(task); });
    }
    static core::asio::awaitable<FileOutcome> uploadFile(std::shared_ptr<Engine> engine, core::Uuid task,
                                                         std::size_t index) {
        Engine* raw = engine.get();
        return core::call(raw->strand(), [engine, task, index]() { return engine->uploadFile(task, index); });
    }
    static core::asio::awaitable<bool> runTask(std::shared_ptr<Engine> engine, core::Uuid task) {
        Engine* raw = engine.get();
        return core::call(raw->strand(), [engine, task]() { return ran(engine, task); });
    }
    static core::asio::awaitable<bool> runnerExited(std::shared_ptr<Engine> engine, core::Uuid id, core::Uuid token) {
        return onEngine<bool>(engine, [id, token](Engine& e) {
            e.runnerExited(id, token);
            return true;
        });
    }
    // The ids with a runner entry, in queue order; with `cancel`, read right after cancelling it.
    static core::asio::awaitable<std::vector<core::Uuid>> runners(std::shared_ptr<Engine> engine,
                                                                  std::optional<core::Uuid> cancel = std::nullopt) {
        return onEngine<std::vector<core::Uuid>>(engine, [cancel](Engine& e) {
            if (cancel) e.cancelHere(*cancel);
            std::vector<core::Uuid> out;
            for (const auto& id : e.order_)
                if (e.runners_.count(id) != 0) out.push_back(id);
            return out;
        });
    }

private:
    static core::asio::awaitable<bool> legacyRun(std::shared_ptr<Engine> engine, core::Uuid id) {
        co_await engine->runLegacyTask(id);
        co_return true;
    }
    static core::asio::awaitable<bool> ran(std::shared_ptr<Engine> engine, core::Uuid task) {
        co_await engine->runTask(task);
        co_return true;
    }
    static core::asio::awaitable<bool> keepalive(std::shared_ptr<Engine> engine, std::optional<core::Uuid> id,
                                                 std::uint64_t epoch, core::Clock* clock, core::Duration bodyTime) {
        auto body = [clock, bodyTime]() -> core::asio::awaitable<void> {
            co_await core::Timer(*clock, core::TimeBase::continuous).wait(bodyTime);
        };
        std::function<core::asio::awaitable<void>()> erased = body;
        auto run = engine->withHashingKeepalive(id, epoch, std::move(erased));
        co_await std::move(run);
        co_return true;
    }

    static core::asio::awaitable<std::size_t> repeat(std::shared_ptr<Engine> engine, Frame frame, std::uint64_t epoch,
                                                     std::size_t count) {
        std::size_t sent = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (co_await engine->sendFrame(frame, epoch, std::nullopt) == SendOutcome::sent) ++sent;
        }
        co_return sent;
    }
};

}  // namespace lumorra::protocol
