/*
 * Checks how an arbitrary exception pointer is turned into a public error code and into a longer
 * diagnostic text. Known error types keep their code in both. Others share one fallback code, to
 * which the diagnostic text adds a domain and a number, with the domain replaced by "unknown" when
 * it does not qualify.
 */
#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"

#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraRemoteMac/capture/HostCaptureError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/input/HostInputError.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace lumorra::host {
namespace {

using D = MacRemoteFailureDiagnostics;

// Takes the error by its own type, so the exception pointer holds the derived class and not a
// slice of it.
template <class E>
std::exception_ptr thrown(E error) {
    return std::make_exception_ptr(std::move(error));
}

TEST(MacRemoteFailureDiagnosticsTest, KnownErrorsKeepTheirCodeAndOthersFallBack) {
    EXPECT_EQ(D::publicCode(thrown(HostControlPlaneError::rejected())), HostControlPlaneError::rejected().code());
    EXPECT_EQ(D::publicCode(thrown(protocol::RemoteTransportError::closed())), "remote_transport_closed");
    EXPECT_EQ(D::publicCode(thrown(protocol::RemoteWireError::invalidValue())), "invalid_wire_value");
    EXPECT_EQ(D::publicCode(thrown(HostCaptureError::screenRecordingDenied())), "remote_screen_recording_denied");
    EXPECT_EQ(D::publicCode(thrown(HostInputError("remote_input_blocked"))), "remote_input_blocked");
    // The type counts here, not the presence of a code: a plain core::Error has one and still
    // falls back.
    EXPECT_EQ(D::publicCode(thrown(core::Error("something_else"))), "remote_host_session_failed");
    EXPECT_EQ(D::publicCode(thrown(std::runtime_error("x"))), "remote_host_session_failed");
    // Anything can be thrown in C++, so a value that is no exception class, and a null pointer
    // below, must get the fallback too.
    EXPECT_EQ(D::publicCode(thrown(42)), "remote_host_session_failed");
    EXPECT_EQ(D::publicCode(std::exception_ptr()), "remote_host_session_failed");
    // A known code is its own diagnostic text.
    EXPECT_EQ(D::diagnosticCode(thrown(protocol::RemoteTransportError::closed())), "remote_transport_closed");
}

TEST(MacRemoteFailureDiagnosticsTest, OtherErrorsNameTheirSanitisedDomainAndNumber) {
    const std::string allowed = "Abc.xyz_0-9";
    struct Case {
        std::string name;
        std::exception_ptr error;
        std::string expected;
    };
    // A domain is kept up to 64 characters and dropped at 65. Dropping it does not drop the
    // number: "Abc xyz" with 3 becomes unknown:3. Negative numbers keep their sign. For a
    // std::system_error the category's name serves as the domain.
    const std::vector<Case> cases{
        {"allowed domain", thrown(platform::PlatformError(allowed, -17)),
         "remote_host_session_failed native=Abc.xyz_0-9:-17"},
        {"a space", thrown(platform::PlatformError("Abc xyz", 3)), "remote_host_session_failed native=unknown:3"},
        {"empty", thrown(platform::PlatformError("", 4)), "remote_host_session_failed native=unknown:4"},
        {"64 scalars", thrown(platform::PlatformError(std::string(64, 'd'), 5)),
         "remote_host_session_failed native=" + std::string(64, 'd') + ":5"},
        {"65 scalars", thrown(platform::PlatformError(std::string(65, 'd'), 6)),
         "remote_host_session_failed native=unknown:6"},
        {"not ASCII", thrown(platform::PlatformError("caf\xc3\xa9", 7)), "remote_host_session_failed native=unknown:7"},
        {"system error", thrown(std::system_error(ENOENT, std::generic_category())),
         "remote_host_session_failed native=generic:" + std::to_string(ENOENT)},
        {"other core error", thrown(core::Error("whatever")), "remote_host_session_failed native=Error:0"},
        {"no error type", thrown(std::runtime_error("x")), "remote_host_session_failed native=unknown:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(D::diagnosticCode(c.error), c.expected);
    }
}

}  // namespace
}  // namespace lumorra::host
