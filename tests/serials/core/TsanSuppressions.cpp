// Race-detector suppressions of the serials core tests, built in when the thread sanitizer
// is on (it reads them besides the shared suppression file). Qt's event queue is not
// instrumented, so a worker waking the GUI thread looks like a race inside libQt6Core; the
// export and total-search workers do it only through their Wake functions.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:serials::CSniExport::Wake\n"
           "race:serials::CTotalSearch::Wake\n";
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
