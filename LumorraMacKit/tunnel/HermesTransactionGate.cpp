/*
 * Counts running transactions and keeps a pending flag under one mutex, so busy() reads both as
 * one consistent pair.
 */
#include "LumorraMacKit/tunnel/HermesTransactionGate.h"

namespace lumorra::mackit {

void HermesTransactionGate::begin() {
    const std::scoped_lock hold(lock_);
    ++running_;
}

void HermesTransactionGate::end() {
    const std::scoped_lock hold(lock_);
    // An unmatched end() leaves the count at 0 rather than taking it lower.
    if (running_ > 0) --running_;
}

void HermesTransactionGate::setPending(bool pending) {
    const std::scoped_lock hold(lock_);
    pending_ = pending;
}

bool HermesTransactionGate::busy() {
    const std::scoped_lock hold(lock_);
    return running_ >= 1 || pending_;
}

}  // namespace lumorra::mackit
