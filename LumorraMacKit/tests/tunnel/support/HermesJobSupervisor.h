#pragma once

#include "LumorraMacKit/jobs/LaunchctlPrint.h"

#include "LumorraCore/testing/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A job supervisor of the test's own over a home, and a bundled Hermes runtime for its job to run.
namespace lumorra::mackit::testing {

std::string contents(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text,
               std::filesystem::perms mode = std::filesystem::perms(0644));

class HermesJobSupervisor {
public:
    static constexpr const char* kLabel = "ai.lumorra.hermes-bridge";

    // Starts `lumorra-launchd` on a runtime folder under `home`, which this process's XDG_RUNTIME_DIR names
    // until the supervisor is stopped.
    explicit HermesJobSupervisor(std::filesystem::path home);
    ~HermesJobSupervisor();
    HermesJobSupervisor(const HermesJobSupervisor&) = delete;
    HermesJobSupervisor& operator=(const HermesJobSupervisor&) = delete;

    // The supervisor's first line: "lumorra-launchd listening at ..." once it is up.
    const std::string& ready() const { return ready_; }
    // A child that reaches this supervisor.
    lumorra::testing::ChildProcess::Options options() const;
    std::string target() const;  // gui/<uid>/ai.lumorra.hermes-bridge
    int control(const std::vector<std::string>& arguments) const;

    // The runtime's files and the manifest naming their digests. Its node notes how it was started in
    // nodeRan(), then stays up; it takes a moment to stop, as the bridge does, so a booted-out job stays
    // listed until then.
    void writeRuntime(const std::filesystem::path& runtime) const;
    std::filesystem::path nodeRan() const { return home_ / "node-ran"; }

    // The job's print through the launch control program, as the job reads it in production.
    static std::optional<LaunchctlPrint> print(const std::string& label);
    // The Hermes job's print once it runs; none when it is not loaded.
    std::optional<std::string> running() const;
    // The running job's environment, from its process, one "\nNAME=value" a line.
    static std::string environmentOf(const std::string& print);

private:
    std::filesystem::path home_;
    std::filesystem::path runtimeDirectory_;
    std::optional<std::string> previousRuntime_;
    std::unique_ptr<lumorra::testing::ChildProcess> supervisor_;
    std::string ready_;
};

}  // namespace lumorra::mackit::testing
