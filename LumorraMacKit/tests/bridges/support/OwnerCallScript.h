#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Promise.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::mackit::testing {

// What a recording owner double does with its calls: records each in order ("operation(args)"),
// fails every call of an operation told to fail, and keeps calls of a held operation waiting until
// it is released (a blocking call blocks its thread; an asynchronous one suspends).
class OwnerCallScript {
public:
    std::vector<std::string> calls() const;
    void fail(const std::string& operation, std::exception_ptr error);
    void hold(const std::string& operation);
    void release(const std::string& operation);
    // Calls of the operation waiting now.
    std::size_t waiting(const std::string& operation) const;

    // For the doubles.
    void enter(const std::string& operation, std::string call);
    core::asio::awaitable<void> enterAsync(std::string operation, std::string call);

private:
    void throwIfFailing(const std::string& operation) const;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::vector<std::string> calls_;
    std::map<std::string, std::exception_ptr> failures_;
    std::set<std::string> held_;
    std::map<std::string, std::size_t> waiting_;
    std::map<std::string, std::vector<std::shared_ptr<core::Promise<std::monostate>>>> asyncWaiters_;
};

}  // namespace lumorra::mackit::testing
