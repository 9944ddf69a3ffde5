// Race-detector suppressions of the serials tests, built in when the thread sanitizer is on
// (it reads them besides the shared suppression file).
//
// Qt 6.4.2 as shipped by Debian 12 is not built with ThreadSanitizer: the mutex that guards
// a thread's posted-event list inside QCoreApplication::postEvent is invisible to it, and
// Qt's internal frames are missing from its stacks, so two TCP parse threads queueing steps
// to the GUI thread at once are reported as racing inside libQt6Core. Every such hand-over
// goes through CQLSocket::PostToGui, which names the frame the suppression can match.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:serials::CQLSocket::PostToGui\n"
           "race:serials::CSniExport::PostToGui\n"
           "race:serials::CTotalSearch::PostToGui\n";
}
#endif
