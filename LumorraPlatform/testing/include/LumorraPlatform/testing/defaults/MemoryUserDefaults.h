#pragma once

#include "LumorraPlatform/defaults/UserDefaults.h"

#include <map>
#include <mutex>

namespace lumorra::testing {

// A domain held in memory only; checks values as every form does.
class MemoryUserDefaults final : public platform::UserDefaults {
private:
    std::optional<Value> load(const std::string& key) const override;
    void store(const std::string& key, Value value) override;
    void erase(const std::string& key) override;

    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
};

}  // namespace lumorra::testing
