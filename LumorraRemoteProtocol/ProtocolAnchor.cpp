// Wire formats and models of the remote-control protocol; pure values and codecs.
namespace lumorra::protocol { void protocolAnchor() {} }
