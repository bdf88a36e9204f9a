#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace lumorra::webrtc {

// Moves the journal writes of input progress records off the input path: each record is stamped when
// it is enqueued and appended later, in order, on one serial strand over `executor` (a blocking pool).
// At most kMaximumPending writes are outstanding; further records are dropped. Its lock guards the
// count only and is never held during a write. Queued writes keep what they need alive, so the writer
// may go before they run.
class InputDiagnosticWriter {
public:
    static constexpr std::int64_t kMaximumPending = 128;

    // Records go to a journal on `journalURL`; the clock must outlive every queued write.
    InputDiagnosticWriter(std::filesystem::path journalURL, const core::Clock& clock,
                          core::asio::any_io_executor executor);

    // A "connection" record of `fields` about `peer` in `generation`; never fails, never blocks on the file.
    void enqueue(std::map<std::string, std::string> fields, std::string peer, std::string generation) noexcept;

    // Writes enqueued and not yet finished.
    std::int64_t pending() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::webrtc
