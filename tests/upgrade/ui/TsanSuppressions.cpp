// Race-detector suppressions of the upgrade window tests, built in when the thread sanitizer
// is on (it reads them besides the shared suppression file).
//
// GLib, under Qt's event dispatcher, is not built with ThreadSanitizer either: a pooled Qt
// thread freeing a block of GLib's main-context bookkeeping that another thread's wake-up
// wrote, behind GLib's own lock, is reported inside libglib with no frame of ours.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so.0\n";
}
#endif
