#include "LumorraCore/net/AcceptBackoff.h"

#include <algorithm>

namespace lumorra::core {

AcceptBackoff::Step AcceptBackoff::failed() {
    const bool starts = !last_;
    last_ = starts ? first : std::min(*last_ * 2, longest);
    return {*last_, starts};
}

}  // namespace lumorra::core
