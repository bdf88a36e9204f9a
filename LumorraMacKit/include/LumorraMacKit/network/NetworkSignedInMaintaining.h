#pragma once

namespace lumorra::mackit {

// What "network.setSignedIn" switches: the agent job's maintenance while the user is signed in.
class NetworkSignedInMaintaining {
public:
    virtual ~NetworkSignedInMaintaining() = default;
    // On the main context.
    virtual void setSignedIn(bool signedIn) = 0;
};

}  // namespace lumorra::mackit
