#pragma once

// Makes every write past a file size fail for one scope (the process's
// RLIMIT_FSIZE, which binds root too): the real file code meets a real write
// error (EFBIG) part way through, as on a full disk. SIGXFSZ is ignored
// meanwhile, so the write reports the error instead of ending the process.

#include <csignal>

#include <sys/resource.h>

namespace kelo::test
{

class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
};

} // namespace kelo::test
