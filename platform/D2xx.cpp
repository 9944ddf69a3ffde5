/*
 * Keeps a per-thread last error code and implements the auto-reset event with a mutex, a condition
 * variable and a flag.
 */
#include "platform/D2xx.h"

namespace platform {
namespace {
// Each thread has its own copy, starting at 0.
thread_local std::uint32_t t_lastError = 0;
} // namespace

std::uint32_t D2xxLastError()
{
    return t_lastError;
}

void SetD2xxLastError(std::uint32_t error)
{
    t_lastError = error;
}

void D2xxEvent::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_cv.notify_one();
}

bool D2xxEvent::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [this] { return m_set; }))
        return false;
    // Clearing the flag on return makes the event auto-reset; a Set with no waiter stays until the
    // next Wait.
    m_set = false;
    return true;
}

void D2xxEvent::Wait()
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_set; });
    m_set = false;
}

} // namespace platform
