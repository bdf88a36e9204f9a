// The app's readers of job property lists, on the same arbitrary bytes: the adoption journal's plain form
// of a job and the job a bootstrap of it loads, the legacy launchers' provenance, the app-owned jobs'
// reader, the bridge service manager's tests of the coordinator's list (read through a file system in
// memory) and its runtime version, and the update check's bundle version. Nothing may crash; a refusal is
// the reader's own error. Each form that can be written as a property list again reads back the same, and
// the readers agree where they read the same keys: the label, the arguments and the environment, the
// coordinator's arguments, and the seat policy's KeepAlive as the job supervisor reads it.
#include "support/MemoryFileSystem.h"

#include "LaunchdJobFile.h"
#include "bridgeservice/adoption/AdoptionJobPlist.h"
#include "jobs/DesktopJobPlist.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeLegacyProvenance.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/update/LegacyUpdateAcceptance.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace lumorra;
using mackit::AgentBridgeServiceManager;
using mackit::AgentEngine;
using mackit::DesktopJobPlist;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {

// This home goes both to the provenance test and to the manager's layout, and the coordinator's
// list path is built from it, so the readers resolve paths against one place.
const fs::path kHome = "/home/fuzz";
const fs::path kSource = "/home/fuzz/Library/LaunchAgents/fuzz.plist";

// The message goes to stderr before the abort, so the crash libFuzzer records says which rule
// broke. It never returns, and callers count on that: lines after a check may dereference what the
// check established.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "JobPropertyListReadersFuzz: %s\n", what);
    std::abort();
}

// The XML form of a list; takes the node.
Bytes xml(plist_t root) {
    // Freeing the root frees the whole tree, so a caller must not use or free the node after the
    // call. The text is a separate allocation with an owner of its own, and the result is a copy
    // of it.
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    char* text = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &text, &length);
    if (!text) fail("a list cannot be written");
    const std::unique_ptr<char, void (*)(void*)> textOwner(text, std::free);
    return Bytes(text, text + length);
}

// The array takes over each new string node. No values still give an array, an empty one, so an
// empty list stays different from a missing key.
plist_t texts(const std::vector<std::string>& values) {
    plist_t array = plist_new_array();
    for (const std::string& value : values) plist_array_append_item(array, plist_new_string(value.c_str()));
    return array;
}

plist_t textDictionary(const std::map<std::string, std::string>& values) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : values) plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    return dict;
}

// The adoption form as a list: null stands for what it does not keep (data).
plist_t nodeOf(const nlohmann::json& value) {
    // Containers recurse and hand each child node to its parent, so the root alone needs freeing,
    // which xml does.
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            plist_t dict = plist_new_dict();
            for (const auto& [key, item] : value.items()) plist_dict_set_item(dict, key.c_str(), nodeOf(item));
            return dict;
        }
        case nlohmann::json::value_t::array: {
            plist_t array = plist_new_array();
            for (const auto& item : value) plist_array_append_item(array, nodeOf(item));
            return array;
        }
        case nlohmann::json::value_t::string: return plist_new_string(value.get_ref<const std::string&>().c_str());
        case nlohmann::json::value_t::boolean: return plist_new_bool(value.get<bool>() ? 1 : 0);
        case nlohmann::json::value_t::number_unsigned: return plist_new_uint(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer:
            // The cast keeps the 64 bits of a negative number: -1 is passed as
            // 18446744073709551615.
            return plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>()));
        case nlohmann::json::value_t::number_float: return plist_new_real(value.get<double>());
        // The bytes behind a null are gone, so an empty data node takes their place. The
        // comparison in checkAdoption then needs the reader to turn that node into null again.
        default: return plist_new_data(nullptr, 0);
    }
}

// Only the reader's own error code counts as a refusal and becomes no value. Another code fails
// the run, and an exception that is not a core::Error is not caught here at all.
std::optional<nlohmann::json> adoptionForm(const Bytes& bytes) {
    try {
        return mackit::adoptionJobPlist(bytes, kSource);
    } catch (const core::Error& error) {
        if (error.code() != "bridge_job_plist_invalid") fail("the adoption form fails with another error");
        return std::nullopt;
    }
}

std::optional<DesktopJobPlist> desktopJob(const Bytes& bytes) {
    try {
        return DesktopJobPlist::parse(bytes, kSource);
    } catch (const core::Error& error) {
        if (error.code() != "desktop_job_plist_invalid") fail("the job reader fails with another error");
        return std::nullopt;
    }
}

// A field the reader did not find is left out rather than written empty, so that absent and empty
// remain distinct when the list is read again.
Bytes desktopList(const DesktopJobPlist& job) {
    plist_t root = plist_new_dict();
    if (job.label) plist_dict_set_item(root, "Label", plist_new_string(job.label->c_str()));
    if (job.arguments) plist_dict_set_item(root, "ProgramArguments", texts(*job.arguments));
    if (job.environment) plist_dict_set_item(root, "EnvironmentVariables", textDictionary(*job.environment));
    return xml(root);
}

void checkAdoption(const Bytes& bytes, const std::optional<DesktopJobPlist>& job) {
    const std::optional<nlohmann::json> form = adoptionForm(bytes);
    if (!form) return;
    // The demand goes one way: the job reader may accept a list the adoption form refuses, but not
    // the reverse. Past this line job holds a value, which the comparisons below dereference.
    if (!job) fail("a list the adoption form reads is no list to the job reader");
    // A refusal of the rewritten list also fails here, since no value differs from the form.
    if (adoptionForm(xml(nodeOf(*form))) != form) fail("the adoption form does not read back");
    const auto bootstrapped = mackit::bootstrappedAdoptionJob(*form, kSource.string());
    // A form can be valid and still load no job; there is then nothing to compare.
    if (!bootstrapped) return;
    if (bootstrapped->arguments.empty() || bootstrapped->program != bootstrapped->arguments.front() ||
        bootstrapped->sourcePlist != kSource.string() || bootstrapped->processID)
        fail("a bootstrapped job that is not its own arguments");
    if (job->label != bootstrapped->label || job->arguments != bootstrapped->arguments)
        fail("the adoption form and the job reader disagree on the job");
    // The environments are compared only when the job reader found one. Without one, nothing is
    // asked of the bootstrapped job's environment.
    if (job->environment && bootstrapped->environment != *job->environment)
        fail("the adoption form and the job reader disagree on the environment");
}

void checkProvenance(const Bytes& bytes, const std::optional<DesktopJobPlist>& job) {
    for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor, AgentEngine::grok}) {
        if (!mackit::AgentBridgeLegacyProvenance::isOfficial(bytes, engine, kHome)) continue;
        if (engine != AgentEngine::claude && engine != AgentEngine::codex) fail("an official launcher of an engine that had none");
        if (!job || job->label != mackit::legacyServiceLabel(engine) || !job->arguments)
            fail("an official launcher that the job reader reads otherwise");
        // Only the label and the arguments are carried over, so the second test shows that these
        // two are enough for a launcher to be official, whatever other keys the input had.
        DesktopJobPlist written;
        written.label = job->label;
        written.arguments = job->arguments;
        if (!mackit::AgentBridgeLegacyProvenance::isOfficial(desktopList(written), engine, kHome))
            fail("an official launcher written again is not official");
    }
}

// The bridge service manager over a file system in memory: its readers open nothing else.
struct Manager {
    Manager() {
        AgentBridgeServiceManager::Options options;
        // The options keep the address of a member, so a Manager must stay where it was built. The
        // callbacks below return fixed answers and start, signal or wait for nothing.
        options.fileSystem = &files;
        options.layout = mackit::AgentBridgeServiceLayout{kHome, kHome / "Library/Application Support", "/nowhere"};
        options.userID = 501;
        options.launchctl = [](const std::vector<std::string>&) { return mackit::AgentBridgeCommandResult{1}; };
        options.availableCapacity = [](const fs::path&) { return std::int64_t{0}; };
        options.launchdServiceIdentity = [](const std::string&) {
            return std::optional<mackit::AgentBridgeLaunchdServiceIdentity>();
        };
        options.execAgentExecutable = std::optional<fs::path>();
        options.launchdJobPrint = [](const std::string&) { return std::optional<std::string>(); };
        options.launchdJobProgram = [](const std::string&) { return std::optional<std::string>(); };
        options.ensureE2EStorageKey = [] {};
        options.adoptionSecret = [](bool) { return std::optional<std::string>(); };
        options.adoptionJobIdentity = [](const std::string&) {
            return std::optional<mackit::AgentBridgeLaunchdServiceIdentity>();
        };
        options.sleep = [](core::Duration) {};
        options.signalProcess = [](std::int32_t) { return 0; };
        options.log = std::make_shared<SilentLog>();
        manager = std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    struct SilentLog final : platform::SystemLog {
        void log(Level, std::string_view, std::string_view) override {}
    };

    // Declared before the manager that points to it, so it is built first and destroyed last.
    fuzzing::MemoryFileSystem files;
    std::unique_ptr<AgentBridgeServiceManager> manager;
    const fs::path coordinatorList = mackit::DesktopBridgeJobs::plist(AgentBridgeServiceManager::serviceLabel, kHome);
};

void checkManager(const Bytes& bytes, const std::optional<DesktopJobPlist>& job) {
    // Built on the first input and kept for the whole run, never deleted. Since every later input
    // shares it, each one must leave the file system empty.
    static Manager* const rig = new Manager;
    rig->files.putFile(rig->coordinatorList, bytes);
    const bool coordinator = rig->manager->launchAgentIsCoordinator(rig->coordinatorList);
    const bool threeArguments = job && job->arguments && job->arguments->size() == 3;
    // The two must agree in both directions. The arguments /a, b, coordinator make a coordinator;
    // a fourth word, or another third one, does not. The first two words are not looked at, and a
    // list without a job must give false.
    if (coordinator != (threeArguments && (*job->arguments)[2] == "coordinator"))
        fail("the coordinator test and the job reader disagree");

    bool candidate = true;
    try {
        rig->manager->validateCurrentManagedServiceCandidate();
    } catch (const mackit::AgentBridgeServiceError& error) {
        if (error.kind() != mackit::AgentBridgeServiceError::Case::invalidLocalConfig)
            fail("the candidate check fails with another error");
        candidate = false;
    }
    // The label is read only when coordinator is true, and the check above has by then shown that
    // this means a job with three arguments.
    if (candidate && (!coordinator || job->label != std::string(AgentBridgeServiceManager::serviceLabel)))
        fail("a candidate that is not the coordinator's list");

    if (rig->manager->launchAgentHasSeatPolicyKeepAlive()) {
        // The supervisor may refuse a list whose seat policy the manager recognises; only a job
        // that both read is compared.
        const auto supervised = launchd::LaunchdJobFile::parse(bytes);
        if (supervised && supervised->keepAlive != launchd::LaunchdJobFile::KeepAlive::afterFailure)
            fail("a seat policy that the job supervisor does not restart after failures only");
    }
    // Counted after the three readers have run, including when the candidate check threw, so an
    // error path that forgets to close a file shows up too.
    if (rig->files.openDescriptors() != 0) fail("a reader left a descriptor open");
    // Emptied before the input ends: what an input leaves allocated is a leak to libFuzzer.
    rig->files.clear();

    if (const auto version = AgentBridgeServiceManager::runtimeVersionID(bytes)) {
        if (version->empty() || version->find('/') != std::string::npos) fail("a runtime version that is no name");
        // With no job or no arguments the program is an empty text, which does not contain
        // "versions", so a version found in such a list fails below. For /x/versions/1.2/run, 1.2
        // passes and 1.3 fails.
        const std::string& program = job && job->arguments ? job->arguments->front() : std::string();
        if (program.find("versions") == std::string::npos || program.find(*version) == std::string::npos)
            fail("a runtime version its program does not name");
    }
}

// There is no early return for bytes that hold no version: both keys are then left out, and an
// empty dictionary must give the same result as the input did.
void checkBundleVersion(const Bytes& bytes) {
    const auto read = mackit::LegacyUpdateAcceptance::bundleVersion(bytes);
    plist_t root = plist_new_dict();
    if (read.version) plist_dict_set_item(root, "CFBundleShortVersionString", plist_new_string(read.version->c_str()));
    if (read.build) plist_dict_set_item(root, "CFBundleVersion", plist_new_string(read.build->c_str()));
    if (mackit::LegacyUpdateAcceptance::bundleVersion(xml(root)) != read) fail("a bundle version does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    const std::optional<DesktopJobPlist> job = desktopJob(bytes);
    // The rewritten list holds the label, arguments and environment alone, so those three must be
    // enough to restore an equal job. The job is parsed once and serves the checks below as their
    // common reference.
    if (job && desktopJob(desktopList(*job)) != job) fail("a job written again reads otherwise");
    checkAdoption(bytes, job);
    checkProvenance(bytes, job);
    checkManager(bytes, job);
    checkBundleVersion(bytes);
    return 0;
}
