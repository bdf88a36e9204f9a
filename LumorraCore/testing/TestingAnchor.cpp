// Keeps the testing library non-empty while it has no other sources.
namespace lumorra::testing { void testingAnchor() {} }
