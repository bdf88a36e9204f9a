#pragma once

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/app/ProcessTable.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lumorra::testing {

// A process as the scripted table answers it; a part left empty cannot be read.
struct FakeProcess {
    std::optional<std::string> name{};
    std::optional<std::vector<std::uint8_t>> argumentArea{};
    std::optional<platform::ProcessRecord> record{};
    std::optional<std::string> executablePath{};
    std::optional<uid_t> user{};
    std::optional<std::string> workingDirectory{};
};

// A scripted process table. It lists `listed` in order (filtered by each record's terminal when a
// terminal is asked), answers from `processes`, and counts the calls. With a clock and a delay, every
// call first advances the clock by the delay, as a slow kernel would take that long.
class FakeProcessTable final : public platform::ProcessTable {
public:
    std::vector<std::int32_t> listed;
    std::map<std::int32_t, FakeProcess> processes;
    std::map<dev_t, std::string> devices;
    ManualClock* clock = nullptr;
    core::Duration delayPerCall{};

    mutable std::size_t nameCalls = 0;
    mutable std::size_t argumentCalls = 0;
    mutable std::size_t listCalls = 0;

    // The argument area of a process started as `arguments` from `executable`, with `count` in place
    // of the argument count when given.
    static std::vector<std::uint8_t> area(const std::string& executable, const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment = {},
                                          std::optional<std::int32_t> count = std::nullopt) {
        const std::int32_t argc = count.value_or(static_cast<std::int32_t>(arguments.size()));
        std::vector<std::uint8_t> bytes(sizeof argc);
        std::memcpy(bytes.data(), &argc, sizeof argc);
        const auto append = [&bytes](const std::string& text) {
            bytes.insert(bytes.end(), text.begin(), text.end());
            bytes.push_back(0);
        };
        append(executable);
        for (const auto& argument : arguments) append(argument);
        for (const auto& entry : environment) append(entry);
        return bytes;
    }

    std::vector<std::int32_t> processIDs(std::optional<dev_t> terminal, std::size_t maximum) const override {
        wait();
        ++listCalls;
        std::vector<std::int32_t> result;
        for (const std::int32_t pid : listed) {
            if (result.size() >= maximum) break;
            if (terminal) {
                const auto found = processes.find(pid);
                if (found == processes.end() || !found->second.record || found->second.record->terminal != terminal)
                    continue;
            }
            result.push_back(pid);
        }
        return result;
    }
    std::optional<std::string> name(std::int32_t pid) const override {
        wait();
        ++nameCalls;
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : found->second.name;
    }
    std::optional<std::vector<std::uint8_t>> argumentArea(std::int32_t pid, std::size_t maximum) const override {
        wait();
        ++argumentCalls;
        const auto found = processes.find(pid);
        if (found == processes.end() || !found->second.argumentArea || found->second.argumentArea->size() > maximum)
            return std::nullopt;
        return found->second.argumentArea;
    }
    std::optional<platform::ProcessRecord> record(std::int32_t pid) const override {
        wait();
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : found->second.record;
    }
    std::optional<std::string> executablePath(std::int32_t pid) const override {
        wait();
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : found->second.executablePath;
    }
    std::optional<uid_t> user(std::int32_t pid) const override {
        wait();
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : found->second.user;
    }
    std::optional<std::string> workingDirectory(std::int32_t pid) const override {
        wait();
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : found->second.workingDirectory;
    }
    std::optional<std::string> deviceName(dev_t device) const override {
        wait();
        const auto found = devices.find(device);
        if (found == devices.end()) return std::nullopt;
        return found->second;
    }

private:
    void wait() const {
        if (clock && delayPerCall > core::Duration::zero()) clock->advance(delayPerCall);
    }
};

}  // namespace lumorra::testing
