/*
 * Checks how an error becomes the short code sent in a reply. A NativeFailure already carries its
 * code and passes unchanged; for other errors the code is put together from the method name, the
 * error's type without its namespace, and a case name. That case name is cut from the error's
 * text, or comes from the type where the text would not name the case. The tests take the cutting
 * first, then the whole code, then the types with a rule of their own.
 */
#include "LumorraMacKit/server/NativeErrorCode.h"

#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraMacKit/engines/AgentCLIPathSelection.h"
#include "LumorraMacKit/bridges/BridgeLaunchAgentOperations.h"
#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"
#include "LumorraRemoteMac/control/HostAgentControlServerError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

#include <gtest/gtest.h>

#include <stdexcept>

using lumorra::mackit::NativeErrorCode;
using lumorra::mackit::NativeFailure;

namespace outer {
// Sits in a namespace to show that the reply names it "Inner", without "outer".
struct Inner : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Has no std::exception base and thus no text to cut a case from, which gives "unknown".
struct Plain {};
}  // namespace outer

TEST(NativeErrorCode, CaseNameIsTheLeadingRunOfLettersNumbersAndUnderscores) {
    // The run must start at the first character, so a leading space or parenthesis gives "unknown"
    // and is not skipped. Letters are judged as whole characters, not bytes: the two bytes of the
    // u-umlaut stay, while 0xFF, which is not valid UTF-8, ends the run. The "Fehler" literals are
    // split because the "be" after \xBC would otherwise be read as more hex digits.
    const struct {
        std::string_view description, caseName;
    } cases[] = {
        {"timeout(after: 5)", "timeout"},
        {"(x", "unknown"},
        {"", "unknown"},
        {" timeout", "unknown"},
        {"not_found", "not_found"},
        {"case2 more", "case2"},
        {"Fehler\xC3\xBC" "ber.x", "Fehler\xC3\xBC" "ber"},
        {"\xD9\xA3x-y", "\xD9\xA3x"},  // an Arabic-Indic digit is a number
        {"e\xCC\x81", "e"},              // a combining mark is neither
        {"a\xFF", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeErrorCode::caseName(c.description), c.caseName) << c.description;
}

TEST(NativeErrorCode, ReplyCodeKeepsFailuresAndDerivesTheRest) {
    using lumorra::protocol::TerminalWireError;
    using lumorra::protocol::TerminalWireFault;
    const struct {
        std::exception_ptr error;
        std::string_view code;
    } cases[] = {
        {std::make_exception_ptr(NativeFailure("remote_bootstrap_invalid")), "remote_bootstrap_invalid"},
        {std::make_exception_ptr(TerminalWireError(TerminalWireFault::invalidHeader, "detail")),
         "a_b_c_failed:TerminalWireError.invalidHeader"},
        {std::make_exception_ptr(lumorra::core::Error("some_code")), "a_b_c_failed:Error.some_code"},
        {std::make_exception_ptr(outer::Inner("timeout(5 s)")), "a_b_c_failed:Inner.timeout"},
        {std::make_exception_ptr(std::out_of_range("(index")), "a_b_c_failed:out_of_range.unknown"},
        {std::make_exception_ptr(outer::Plain{}), "a_b_c_failed:Plain.unknown"},
        {std::make_exception_ptr(42), "a_b_c_failed:int.unknown"},
    };
    // Dots in the method name turn into underscores, so "a.b.c" with an Inner holding "timeout(5
    // s)" gives "a_b_c", "_failed:", "Inner", "." and "timeout". Even a thrown int gets a code,
    // with its type name and "unknown".
    for (const auto& c : cases) EXPECT_EQ(NativeErrorCode::replyCode("a.b.c", c.error), c.code);
    // Two failures are equal when their codes are equal, even as separate objects.
    EXPECT_EQ(NativeFailure("x"), NativeFailure("x"));
    EXPECT_FALSE(NativeFailure("x") == NativeFailure("y"));
}

TEST(NativeErrorCode, AnErrorWhoseTextIsNotItsCaseStillEndsTheCodeInItsCase) {
    using lumorra::mackit::AgentCLIPathSelection;
    using Failure = AgentCLIPathSelection::Failure;
    // For a missing owner the words are joined in camel case: "kimi launch agent" becomes
    // "kimiLaunchAgent". For the records the type name is repeated as the case, so the detail they
    // hold, such as accountChanged or the socket text, does not appear in the code.
    const struct {
        std::exception_ptr error;
        std::string_view code;
    } cases[] = {
        // An enumeration with texts of its own: its case, never the text.
        {std::make_exception_ptr(Failure(Failure::Case::invalidPath)), "a_b_c_failed:Failure.invalidPath"},
        {std::make_exception_ptr(Failure(Failure::Case::invalidConfig)), "a_b_c_failed:Failure.invalidConfig"},
        {std::make_exception_ptr(Failure(Failure::Case::recheckRequired)), "a_b_c_failed:Failure.recheckRequired"},
        // One case per missing owner.
        {std::make_exception_ptr(lumorra::mackit::BridgeOwnerNotBuiltError("kimi launch agent")),
         "a_b_c_failed:BridgeOwnerNotBuiltError.kimiLaunchAgent"},
        {std::make_exception_ptr(lumorra::mackit::BridgeOwnerNotBuiltError("agent bridge installer")),
         "a_b_c_failed:BridgeOwnerNotBuiltError.agentBridgeInstaller"},
        // Records name their type.
        {std::make_exception_ptr(lumorra::mackit::BridgeLaunchAgentOperations::RecoveryRequired({})),
         "a_b_c_failed:RecoveryRequired.RecoveryRequired"},
        {std::make_exception_ptr(lumorra::host::HostIdentityError(lumorra::host::HostIdentityError::Case::accountChanged)),
         "a_b_c_failed:HostIdentityError.HostIdentityError"},
        {std::make_exception_ptr(lumorra::host::HostEnrollmentError(lumorra::host::HostEnrollmentError::Case::rejected)),
         "a_b_c_failed:HostEnrollmentError.HostEnrollmentError"},
        {std::make_exception_ptr(lumorra::host::HostControlPlaneError::unavailable()),
         "a_b_c_failed:HostControlPlaneError.HostControlPlaneError"},
        {std::make_exception_ptr(lumorra::host::HostAgentControlServerError("agent_control_socket_in_use")),
         "a_b_c_failed:HostAgentControlServerError.HostAgentControlServerError"},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeErrorCode::replyCode("a.b.c", c.error), c.code);
    // The text stays what users are shown.
    EXPECT_EQ(Failure(Failure::Case::invalidPath).code(), "cli_path_invalid");
}
