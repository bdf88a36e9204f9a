// Compiled only to make the shared precompiled header the other targets reuse.
