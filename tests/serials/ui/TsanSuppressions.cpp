// Race-detector suppressions and options of the serials tests, built in when the thread
// sanitizer is on (the shared suppression file covers Qt's event queue, through which the
// workers' hand-over posts its wake-ups).
//
// GLib, under Qt's event dispatcher, is not built with ThreadSanitizer either: a pooled Qt
// thread freeing a block of GLib's main-context bookkeeping that another thread's wake-up
// wrote, behind GLib's own lock, is reported inside libglib with no frame of ours (seen
// when the window closes a hundred connections at once).
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so.0\n";
}

// Qt's raster engine hands work to its thread pool while the window paints; the pooled
// thread frees the task the GUI thread made, behind a lock the race checker cannot see, and
// that report is suppressed by its Qt frames. A longer access history keeps the GUI thread's
// frames restorable while the workers of these tests run beside it.
extern "C" const char* __tsan_default_options()
{
    return "history_size=7";
}
#endif
