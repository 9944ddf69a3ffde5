// Race-detector suppressions of the serials core tests (see the window tests' file): Qt's
// event queue is not instrumented, so a worker queueing steps to the GUI thread is reported
// inside libQt6Core. Every such hand-over of the export workers goes through one function.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:serials::CSniExport::PostToGui\n"
           "race:serials::CTotalSearch::PostToGui\n";
}
#endif
