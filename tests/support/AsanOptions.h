#pragma once
// The address checker's options of a test process, included once by each test main.
//
// The leak check at exit could end a passing test process with "Tracer caught signal 11 ...
// LeakSanitizer has encountered a fatal error" now and then, whenever the process had read
// or written a JPEG (the kill and export tests of Serimark's JPEG export). Qt's JPEG plugin,
// loaded with dlopen, brings in libjpeg, which has thread-local variables; glibc 2.36 makes
// a loaded library's thread-local block with malloc on first use in a thread. GCC 12's
// runtime looks at each such block as __tls_get_addr hands it out, and guesses its bounds:
// when the block's address lies 16 bytes past a 4096-byte boundary it takes the 16 bytes in
// front of it for the header of glibc 2.19's thread-local blocks, {start, size}. Here those
// bytes are the allocator's own chunk header, so the "start" is a small number such as
// 0x5d38, and the leak check at exit, scanning the main thread's thread-local blocks on its
// tracer thread, reads from that address and faults (in __lsan::ScanRangeForPointers). The
// address of the block varies from run to run, hence one run in a hundred or so.
//
// The runtime need not look at these blocks at all: glibc's dynamic linker allocates them
// with the intercepted malloc, and the leak check takes every allocation made from the
// dynamic linker as a root (use_ld_allocations), so it scans them all the same. Only the
// guess is turned off; the leak check runs as before.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif
