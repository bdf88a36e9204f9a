#pragma once

#include "LumorraPlatform/input/KeyEventMonitors.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace lumorra::testing {

// Key monitors in memory: the test delivers events to whatever monitors are installed and learns
// whether a local one consumed it.
class ScriptedKeyEventMonitors final : public platform::KeyEventMonitors {
public:
    bool refuse = false;

    std::optional<Token> addLocalMonitor(LocalHandler handler) override;
    std::optional<Token> addGlobalMonitor(GlobalHandler handler) override;
    void removeMonitor(Token token) override;

    // To every local monitor; true when one consumed it.
    bool deliverLocal(const platform::KeyEvent& event);
    // To every global monitor.
    void deliverGlobal(const platform::KeyEvent& event);

    std::size_t localCount() const;
    std::size_t globalCount() const;
    std::size_t added() const;

private:
    mutable std::mutex lock_;
    Token next_ = 0;
    std::size_t added_ = 0;
    std::map<Token, LocalHandler> local_;
    std::map<Token, GlobalHandler> global_;
};

}  // namespace lumorra::testing
