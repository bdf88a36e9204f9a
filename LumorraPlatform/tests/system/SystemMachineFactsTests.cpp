/*
 * Checks the machine's model, names and version as read from system files below a root folder that
 * each test fills in a temporary home. The host name and the kernel release come from the running
 * kernel, so the tests ask it for the expected values.
 */
#include "LumorraPlatform/system/SystemMachineFacts.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

using lumorra::platform::SystemMachineFacts;

namespace {

// The parent folders are made first because ofstream does not create them and would fail without a
// word.
void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string kernelRelease() {
    utsname system{};
    ::uname(&system);
    return system.release;
}

}  // namespace

TEST(SystemMachineFacts, ReadsTheModelHostNameAndVersionFromTheSystemFiles) {
    const lumorra::testing::TemporaryHome home;
    const std::filesystem::path root = home.path() / "root";
    write(root / "sys/class/dmi/id/product_name", "  ThinkPad X1 Carbon\n");
    // The file holds PRETTY_HOSTNAME="Ada's \"Desk\"", so the outer quotes go and the escaped ones
    // lose their backslash. The remark and the CHASSIS line must not disturb the lookup.
    write(root / "etc/machine-info", "# set by hostnamectl\nPRETTY_HOSTNAME=\"Ada's \\\"Desk\\\"\"\nCHASSIS=laptop\n");
    // The value stands in single quotes here, and NAME comes before PRETTY_NAME, so the key has to
    // match in full.
    write(root / "etc/os-release", "NAME=Debian\nPRETTY_NAME='Debian GNU/Linux 12 (bookworm)'\nID=debian\n");
    const SystemMachineFacts facts(root);
    EXPECT_EQ(facts.model(), "ThinkPad X1 Carbon");
    EXPECT_EQ(facts.localizedHostName(), "Ada's \"Desk\"");
    // The process's host name is the kernel's, whatever the pretty name says.
    char kernelName[256] = {};
    ::gethostname(kernelName, sizeof kernelName - 1);
    // The buffer starts zeroed and its last byte is never offered to gethostname, so the text
    // always ends. An empty name is expected as no value.
    EXPECT_EQ(facts.hostName(), kernelName[0] ? std::optional<std::string>(kernelName) : std::nullopt);
    EXPECT_EQ(facts.systemVersion(), "Debian GNU/Linux 12 (bookworm), kernel " + kernelRelease());
}

TEST(SystemMachineFacts, FallsBackWhenTheFilesSayNothing) {
    const lumorra::testing::TemporaryHome home;
    const std::filesystem::path root = home.path() / "root";
    // A file with nothing but white space counts as no model, just like a missing file.
    write(root / "sys/class/dmi/id/product_name", " \n");
    write(root / "etc/machine-info", "PRETTY_HOSTNAME=\n");
    const SystemMachineFacts facts(root);
    EXPECT_EQ(facts.model(), std::nullopt);
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    // An empty pretty name falls back to the kernel's host name.
    EXPECT_EQ(facts.localizedHostName(), name[0] ? std::optional<std::string>(name) : std::nullopt);
    // No os-release was written under this root, so the plain word Linux takes its place.
    EXPECT_EQ(facts.systemVersion(), "Linux, kernel " + kernelRelease());
    EXPECT_EQ(SystemMachineFacts(root / "missing").model(), std::nullopt);
}
