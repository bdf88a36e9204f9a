#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::core {

// Starts `executable` (an absolute path, run directly, never through a shell) with `arguments` as
// argv[1...], in a session of its own, with standard input and output on /dev/null and the default
// signal dispositions, and returns its process id once it has been executed. The program is not a
// child of this process (init reaps it), so it outlives this process and never becomes a zombie here.
// Throws PosixError with the reason it could not start (ENOENT, EACCES, ...).
std::int64_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments = {});

}  // namespace lumorra::core
