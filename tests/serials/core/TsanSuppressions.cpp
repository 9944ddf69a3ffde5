// Race-detector options of the serials core tests, built in when the thread sanitizer is on
// (the shared suppression file covers Qt's event queue, through which the workers' hand-over
// posts its wake-ups).
#if defined(__SANITIZE_THREAD__)
// Qt's raster engine hands work to its thread pool while the window paints; the pooled
// thread frees the task the GUI thread made, behind a lock the race checker cannot see, and
// that report is suppressed by its Qt frames. A longer access history keeps the GUI thread's
// frames restorable while the workers of these tests run beside it.
extern "C" const char* __tsan_default_options()
{
    return "history_size=7";
}
#endif
