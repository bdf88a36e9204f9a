#pragma once

#include "LumorraPlatform/app/AgentServiceManager.h"

#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::testing {

// Statuses the test sets per name (not registered when unset), and every call recorded. Registering
// fails with `registerError` while it is set, else runs `onRegister` (a test may load a job there).
class RecordingAgentServiceManager final : public platform::AgentServiceManager {
public:
    std::map<std::string, int> statuses;
    std::exception_ptr registerError;
    std::exception_ptr unregisterError;
    std::function<void(const std::string&)> onRegister;
    std::vector<std::string> calls;  // "status <name>", "register <name>", "unregister <name>"

    int status(std::string_view name) override {
        std::scoped_lock lock(mutex_);
        calls.push_back("status " + std::string(name));
        const auto found = statuses.find(std::string(name));
        return found == statuses.end() ? notRegistered : found->second;
    }
    void registerService(std::string_view name) override {
        std::function<void(const std::string&)> then;
        {
            std::scoped_lock lock(mutex_);
            calls.push_back("register " + std::string(name));
            if (registerError) std::rethrow_exception(registerError);
            then = onRegister;
        }
        if (then) then(std::string(name));
    }
    void unregisterService(std::string_view name) override {
        std::scoped_lock lock(mutex_);
        calls.push_back("unregister " + std::string(name));
        if (unregisterError) std::rethrow_exception(unregisterError);
    }

    std::vector<std::string> recorded() {
        std::scoped_lock lock(mutex_);
        return calls;
    }

private:
    std::mutex mutex_;
};

}  // namespace lumorra::testing
