// The job supervisor's reader of job files on arbitrary bytes. Nothing may crash, and a refused file is
// none. A job it reads has a label without "/", an absolute program with at least one word to start it
// with, variables named without "=", absolute log paths and a throttle of at most a day; written back as
// a job file, it reads as the same job.
#include "LaunchdJobFile.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

using lumorra::launchd::LaunchdJobFile;
using KeepAlive = LaunchdJobFile::KeepAlive;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "LaunchdJobFileFuzz: %s\n", what);
    std::abort();
}

void checkJob(const LaunchdJobFile& job) {
    if (job.label.empty() || job.label.find('/') != std::string::npos) fail("a label that names no job");
    if (job.arguments.size() < 2 || !std::filesystem::path(job.arguments.front()).is_absolute())
        fail("a job without an absolute program and its words");
    for (const auto& [name, value] : job.environment)
        if (name.empty() || name.find('=') != std::string::npos) fail("a variable that cannot be set");
    for (const auto* path : {&job.standardOut, &job.standardError})
        if (*path && !std::filesystem::path(**path).is_absolute()) fail("a log path that is not absolute");
    if (job.throttle.count() < 0 || job.throttle > LaunchdJobFile::maximumThrottle) fail("a throttle out of range");
}

// The job as a job file: "Program" and the words it starts with, every other key as it was read.
std::vector<std::uint8_t> written(const LaunchdJobFile& job) {
    plist_t root = plist_new_dict();
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    plist_dict_set_item(root, "Label", plist_new_string(job.label.c_str()));
    plist_dict_set_item(root, "Program", plist_new_string(job.arguments.front().c_str()));
    plist_t words = plist_new_array();
    for (std::size_t i = 1; i < job.arguments.size(); ++i) plist_array_append_item(words, plist_new_string(job.arguments[i].c_str()));
    plist_dict_set_item(root, "ProgramArguments", words);
    plist_t environment = plist_new_dict();
    for (const auto& [name, value] : job.environment) plist_dict_set_item(environment, name.c_str(), plist_new_string(value.c_str()));
    plist_dict_set_item(root, "EnvironmentVariables", environment);
    switch (job.keepAlive) {
        case KeepAlive::never: break;
        case KeepAlive::always: plist_dict_set_item(root, "KeepAlive", plist_new_bool(1)); break;
        case KeepAlive::afterFailure:
        case KeepAlive::afterSuccess: {
            plist_t policy = plist_new_dict();
            plist_dict_set_item(policy, "SuccessfulExit", plist_new_bool(job.keepAlive == KeepAlive::afterSuccess));
            plist_dict_set_item(root, "KeepAlive", policy);
            break;
        }
    }
    plist_dict_set_item(root, "RunAtLoad", plist_new_bool(job.runAtLoad));
    plist_dict_set_item(root, "AbandonProcessGroup", plist_new_bool(job.abandonGroup));
    plist_dict_set_item(root, "ThrottleInterval", plist_new_uint(static_cast<std::uint64_t>(job.throttle.count())));
    if (job.standardOut) plist_dict_set_item(root, "StandardOutPath", plist_new_string(job.standardOut->c_str()));
    if (job.standardError) plist_dict_set_item(root, "StandardErrorPath", plist_new_string(job.standardError->c_str()));
    char* text = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &text, &length);
    if (!text) fail("a job cannot be written");
    const std::unique_ptr<char, void (*)(void*)> textOwner(text, std::free);
    return std::vector<std::uint8_t>(text, text + length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<LaunchdJobFile> job = LaunchdJobFile::parse({data, size});
    if (!job) return 0;
    checkJob(*job);
    if (LaunchdJobFile::parse(written(*job)) != job) fail("a job written back reads as another");
    return 0;
}
