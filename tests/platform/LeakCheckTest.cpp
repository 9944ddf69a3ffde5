// The leak check of the address checker over a library's thread-local block that lies 16
// bytes past a page boundary (see AsanOptions.h): the check must run to its end, not stop
// with "LeakSanitizer has encountered a fatal error" as GCC 12's runtime does when it guesses
// the block's bounds (its default, intercept_tls_get_addr=1, brings that back).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace {

// In a thread of its own, takes 16-byte blocks until the next would lie 16 bytes past a page
// boundary, then has the library make the thread's block (glibc takes it with malloc(16));
// while the thread still runs, `check` runs with whether the block lies there.
void WithBlockPlaced(void* (*block)(), const std::function<void(bool placed)>& check)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false, checked = false, placed = false;
    std::thread thread([&] {
        std::vector<void*> taken;
        for (int i = 0; i < 1024; ++i) {
            taken.push_back(std::malloc(16));
            if ((reinterpret_cast<std::uintptr_t>(taken.back()) & 0xfff) == 0xff0)
                break;
        }
        const bool there = (reinterpret_cast<std::uintptr_t>(block()) & 0xfff) == 0x10;
        std::unique_lock lock(mutex);
        placed = there;
        ready = true;
        changed.notify_all();
        changed.wait(lock, [&] { return checked; });
        lock.unlock();
        for (void* p : taken)
            std::free(p);
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ready; });
    check(placed);
    checked = true;
    changed.notify_all();
    lock.unlock();
    thread.join();
}

} // namespace
#endif

TEST(LeakCheck, ALoadedLibrarysThreadLocalBlockPastAPageBoundaryDoesNotStopIt)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "for the address checker's leak check";
#else
    void* library = ::dlopen(THREAD_LOCALS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto* block = reinterpret_cast<void* (*)()>(::dlsym(library, "TestThreadLocalBlock"));
    ASSERT_NE(block, nullptr);
    bool placed = false;
    for (int attempt = 0; attempt < 64 && !placed; ++attempt) {
        WithBlockPlaced(block, [&](bool there) {
            placed = there;
            // A runtime that guesses the block's bounds ends the process here.
            if (there) {
                EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "no leak";
            }
        });
    }
    EXPECT_TRUE(placed) << "the block never lay 16 bytes past a page boundary";
#endif
}
