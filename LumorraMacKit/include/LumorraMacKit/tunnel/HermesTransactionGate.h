#pragma once

#include <mutex>

namespace lumorra::mackit {

// Shared by the tunnel and the Hermes job: the tunnel counts its Hermes transactions in progress and
// marks one that waits for its commit; while either holds, the job's own migration keeps off.
class HermesTransactionGate {
public:
    // A transaction begins and ends (the count never goes below 0).
    void begin();
    void end();
    // An installed transaction waits for its commit or rollback.
    void setPending(bool pending);

    // One or more transactions running, or one pending.
    bool busy();

private:
    std::mutex lock_;
    int running_ = 0;
    bool pending_ = false;
};

}  // namespace lumorra::mackit
