#pragma once

#include <filesystem>

namespace lumorra::webrtc::testing {

// The temporary folder that stands as $HOME for this whole test program (a test may still open its own
// TemporaryHome on top). The journal's default location is computed once per process, so it is pinned
// here, before any test runs, and never points into the real home.
const std::filesystem::path& processHome();

}  // namespace lumorra::webrtc::testing
