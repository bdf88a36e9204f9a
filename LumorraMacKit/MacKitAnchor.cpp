// The backend's application layer: entry, method server and method groups.
namespace lumorra::mackit { void macKitAnchor() {} }
