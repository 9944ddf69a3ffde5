// Race-detector suppressions of the serials tests, built in when the thread sanitizer is on
// (it reads them besides the shared suppression file).
//
// Qt 6.4.2 as shipped by Debian 12 is not built with ThreadSanitizer: the mutex that guards
// a thread's posted-event list inside QCoreApplication::postEvent is invisible to it, and
// Qt's internal frames are missing from its stacks, so two threads queueing wake-ups to the
// GUI thread at once are reported as racing inside libQt6Core. The export and total-search
// workers wake the GUI thread through their Wake functions, which the suppressions name;
// what they hand over goes through their own locked mailboxes.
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
