#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"

#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraRemoteMac/capture/HostCaptureError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/input/HostInputError.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <cstdint>
#include <system_error>
#include <utility>

namespace lumorra::host {

namespace {

template <class ErrorType>
const std::string* codeIf(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const ErrorType*>(&error)) return &typed->code();
    return nullptr;
}

// The error as the platform reports one: a domain and a number.
std::pair<std::string, std::int64_t> platformView(const std::exception& error) {
    if (const auto* platformError = dynamic_cast<const platform::PlatformError*>(&error)) {
        return {platformError->domain(), platformError->errorCode()};
    }
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
        return {systemError->code().category().name(), systemError->code().value()};
    }
    if (const auto* coreError = dynamic_cast<const core::Error*>(&error)) return {coreError->typeName(), 0};
    return {std::string(), 0};
}

template <class Function>
std::string withError(const std::exception_ptr& error, Function function) {
    if (!error) return function(std::runtime_error(""));
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return function(thrown);
    } catch (...) {
        return function(std::runtime_error(""));
    }
}

}  // namespace

std::string MacRemoteFailureDiagnostics::publicCode(const std::exception& error) {
    for (const std::string* code : {codeIf<HostControlPlaneError>(error), codeIf<protocol::RemoteTransportError>(error),
                                    codeIf<protocol::RemoteWireError>(error), codeIf<HostCaptureError>(error),
                                    codeIf<HostInputError>(error)}) {
        if (code) return *code;
    }
    return std::string(fallbackCode);
}

std::string MacRemoteFailureDiagnostics::publicCode(const std::exception_ptr& error) {
    return withError(error, [](const std::exception& e) { return publicCode(e); });
}

std::string MacRemoteFailureDiagnostics::diagnosticCode(const std::exception& error) {
    std::string code = publicCode(error);
    if (code != fallbackCode) return code;
    const auto [domain, number] = platformView(error);
    return code + " native=" + sanitizedDomain(domain) + ":" + std::to_string(number);
}

std::string MacRemoteFailureDiagnostics::diagnosticCode(const std::exception_ptr& error) {
    return withError(error, [](const std::exception& e) { return diagnosticCode(e); });
}

std::string MacRemoteFailureDiagnostics::sanitizedDomain(std::string_view domain) {
    // Every allowed character is ASCII, so a domain that passes has as many scalars as bytes.
    auto allowed = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    };
    if (domain.empty() || domain.size() > maximumDomainScalars) return "unknown";
    for (unsigned char c : domain) {
        if (!allowed(c)) return "unknown";
    }
    return std::string(domain);
}

}  // namespace lumorra::host
