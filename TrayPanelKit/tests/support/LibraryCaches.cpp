// Cairo's X backend and fontconfig keep caches for the life of the process (fontconfig's held through
// Pango's font map); they are not ours to free. Only what Cairo keeps while painting into the window is
// excused, so a surface of ours left behind still shows as a leak. The libraries have no frame pointers:
// the slow unwinder is needed to see that an allocation came from the window's painting.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:lumorra::tray::TrayWindow::display\n";
}
