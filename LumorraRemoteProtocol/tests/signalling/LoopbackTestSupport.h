#pragma once

// The service origin of the loopback servers in these tests, and driving the test's context while
// they answer on threads of their own.

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "LumorraCore/net/NetworkOptions.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/RunUntil.h"

namespace lumorra::testing {

inline const std::string kServiceHost = "control.lumorra.test";

inline const CertificateChain& serviceChain() {
    static const CertificateChain chain = makeCertificateChain(kServiceHost);
    return chain;
}

inline ServerTls serviceTls() { return servedChain(serviceChain().leaf, serviceChain().intermediate); }

inline core::NetworkOptions serviceTrust() {
    return pinnedLoopback(serviceChain().root, {serviceChain().leaf.spkiSha256}, {kServiceHost});
}

}  // namespace lumorra::testing
