#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace lumorra::fuzzing {

// Asio gives each new strand one of a fixed pool of locks and makes the lock when a strand first lands on
// it, so the pool fills over the first thousand or so strands. A target that makes strands per input calls
// this first: otherwise each of those inputs keeps a new lock, which libFuzzer takes for a leak and checks
// with a scan of the whole heap.
inline void fillStrandLocks(boost::asio::io_context& context) {
    // Where a strand lands is spread by a hash: this many strands cover every place of the pool.
    for (int i = 0; i < 4000; ++i) (void)boost::asio::make_strand(context);
}

}  // namespace lumorra::fuzzing
