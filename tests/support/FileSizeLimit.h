#pragma once
// A full disk for the life of the object: no file of this process may grow past `bytes`.
// The file-size limit binds the super-user as well, so a test of a failed write runs the
// same as root (in CI) and as any other user. A write past the limit fails with EFBIG only
// in a process that ignores SIGXFSZ, as the programs' start-up makes theirs
// (platform::IgnoreFileSizeSignal, which the test mains call the same way); this helper
// leaves the signal alone, and is not Active() in a process where the signal would end it.
// The limit is restored after.
#include <csignal>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction current = {};
        m_active = ::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_IGN &&
                   ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        m_active = m_active && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_active)
            ::setrlimit(RLIMIT_FSIZE, &m_saved);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // The limit holds and a write past it fails (a test asserts this before it relies on it).
    bool Active() const { return m_active; }

private:
    rlimit m_saved{};
    bool m_active = false;
};

} // namespace testsupport
