// A library with 16 bytes of thread-local variables, as libjpeg has, for the leak check's test:
// loaded with dlopen, so that glibc makes its thread-local block with malloc on first use in
// a thread.
extern "C" {

__attribute__((visibility("default"))) void* TestThreadLocalBlock();

}

namespace {
thread_local void* t_held = nullptr;
thread_local long t_count = 0;
} // namespace

// The address of the calling thread's block (made now if it is not there yet).
void* TestThreadLocalBlock()
{
    ++t_count;
    return &t_held;
}
