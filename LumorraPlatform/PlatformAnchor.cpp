// The platform seam: one interface per platform service with its Linux form beside it.
namespace lumorra::platform { void platformAnchor() {} }
