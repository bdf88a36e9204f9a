/*
 * Checks account lookups against the real password database, and password checks against PAM with
 * made-up credentials. The PAM part takes two processes: the parent writes a service file and a
 * password file, then starts this same test program again with pam_wrapper preloaded. The disabled
 * child test runs there, prints name=value lines, and the parent compares them with the expected
 * list.
 */
#include "LumorraPlatform/system/SystemPasswordDirectory.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

namespace fs = std::filesystem;

// Both paths are fixed to the x86_64 multiarch folder; elsewhere the access check in the parent
// test finds nothing.
constexpr const char* kWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* kMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(SystemPasswordDirectoryTest, AccountsComeFromThePasswordDatabase) {
    SystemPasswordDirectory directory;
    const passwd* own = ::getpwuid(::getuid());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(directory.accountName(::getuid()), std::string(own->pw_name));
    // The ids come back as decimal text in a list, while an unknown name gives no list at all and
    // not an empty one.
    EXPECT_EQ(directory.uniqueIDs(own->pw_name), std::vector<std::string>{std::to_string(::getuid())});
    EXPECT_EQ(directory.uniqueIDs("no-such-account-lumorra"), std::nullopt);
    EXPECT_EQ(directory.accountName(4'000'000'000u), std::nullopt);
    // Which of the two services is chosen depends on the machine, so either one passes.
    EXPECT_TRUE(directory.service() == SystemPasswordDirectory::kService ||
                directory.service() == SystemPasswordDirectory::kFallbackService);
}

// Runs inside the child that pam_wrapper was preloaded into, with a pam_matrix service of the parent's
// making: one line per check on standard output.
TEST(SystemPasswordDirectoryChild, DISABLED_ChecksUnderPamMatrix) {
    // An ordinary run skips this test because of its DISABLED_ prefix. If it is switched on by
    // hand without the variable, it stops here before asking PAM.
    const char* account = std::getenv("LUMORRA_PAM_ACCOUNT");
    ASSERT_NE(account, nullptr);
    // The service is named outright, since the parent writes its service file and its password
    // entry for this name.
    SystemPasswordDirectory directory{std::string(SystemPasswordDirectory::kService)};
    // The leading newline puts the first result on a line of its own, whatever was printed before.
    // The results must stay free of spaces, or the parent will drop them.
    std::cout << "\nallowed=" << directory.authenticationAllowed(account) << "\n";
    std::cout << "right=" << directory.verifyPassword(account, bytesOf("matrix secret")) << "\n";
    std::cout << "wrong=" << directory.verifyPassword(account, bytesOf("matrix guess")) << "\n";
    // The password is the right one for the known account, so a refusal here shows that the
    // account name counts too.
    std::cout << "stranger=" << directory.verifyPassword("lumorra-stranger", bytesOf("matrix secret")) << "\n";
    std::cout << "stranger-allowed=" << directory.authenticationAllowed("lumorra-stranger") << std::endl;
}

// pam_wrapper redirects PAM to a service folder of the test's own, and pam_matrix checks passwords
// against a file made here: no real account's password is ever checked.
TEST(SystemPasswordDirectoryTest, PamDecidesThePasswordCheck) {
    if (::access(kWrapper, R_OK) != 0 || ::access(kMatrix, R_OK) != 0) {
        LUMORRA_MISSING_REAL_PART("pam_wrapper and pam_matrix are not installed (package libpam-wrapper)");
    }
    lumorra::testing::TemporaryHome home;
    const fs::path services = home.path() / "pam.d";
    fs::create_directories(services);
    const fs::path passdb = home.path() / "passdb";
    const std::string account = ::getpwuid(::getuid())->pw_name;
    // An entry reads account:password:service, so the space in the password does no harm. The
    // stream is a temporary that closes at the end of the statement, so the file is complete
    // before the child opens it.
    std::ofstream(passdb) << account << ":matrix secret:" << SystemPasswordDirectory::kService << "\n";
    // PAM finds a service by its file name. The auth line serves the password check and the
    // account line the question whether the account is allowed.
    std::ofstream(services / SystemPasswordDirectory::kService)
        << "auth required " << kMatrix << " passdb=" << passdb.string() << "\n"
        << "account required " << kMatrix << " passdb=" << passdb.string() << "\n";

    lumorra::testing::ChildProcess::Options options;
    // LD_PRELOAD is read when a program starts, so setting it in the running parent would have no
    // effect; that is why a child is needed.
    options.environment = {{"LD_PRELOAD", kWrapper},
                           {"PAM_WRAPPER", "1"},
                           // pam_wrapper opens PAM with RTLD_DEEPBIND unless told not to, which the sanitizers'
                           // runtime refuses. Debian's 1.1.4 reads the variable under uid_wrapper's name.
                           {"PAM_WRAPPER_DISABLE_DEEPBIND", "1"},
                           {"UID_WRAPPER_DISABLE_DEEPBIND", "1"},
                           {"PAM_WRAPPER_SERVICE_DIR", services.string()},
                           {"LUMORRA_PAM_ACCOUNT", account}};
    // The filter picks the child suite alone. Without it the new process would run the parent test
    // too and start yet another child.
    lumorra::testing::ChildProcess child(fs::read_symlink("/proc/self/exe").string(),
                                         {"--gtest_also_run_disabled_tests",
                                          "--gtest_filter=SystemPasswordDirectoryChild.*"},
                                         options);
    std::vector<std::string> lines;
    for (auto line = child.readLine(); line; line = child.readLine()) {
        // GoogleTest writes its own lines to the same stream. Its filter note contains an equals
        // sign but also spaces, so asking for one and not the other leaves just the results.
        if (line->find('=') != std::string::npos && line->find(' ') == std::string::npos) lines.push_back(*line);
    }
    EXPECT_EQ(child.wait(), 0) << child.readErrorToEnd();
    // The order is that of the child's output statements, so a check added there needs its entry
    // at the same place here.
    EXPECT_EQ(lines, (std::vector<std::string>{"allowed=1", "right=1", "wrong=0", "stranger=0", "stranger-allowed=0"}));
}

}  // namespace
}  // namespace lumorra::platform
