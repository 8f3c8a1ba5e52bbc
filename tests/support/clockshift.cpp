/*
 * Shifts this process's realtime clock readings by an offset held in one atomic. Each ClockShift
 * swaps its own offset in and restores the previous one when destroyed, so nested shifts unwind in
 * reverse order. On Linux, the clock_gettime and gettimeofday defined here call the next
 * definition found by dlsym and shift only successful realtime readings.
 */
#include "clockshift.h"

#include <atomic>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>
#endif

namespace {
std::atomic<qint64> g_shiftNs{0};
} // namespace

ClockShift::ClockShift(qint64 ms) : m_previousNs(g_shiftNs.exchange(ms * 1000000LL)) {}

ClockShift::~ClockShift() { g_shiftNs.store(m_previousNs); }

#if defined(Q_OS_LINUX)
namespace {

void shift(struct timespec *ts)
{
    // Summing in nanoseconds lets the offset carry across whole seconds: 5 s plus 900000000 ns,
    // shifted by 200 ms, gives 6 s and 100000000 ns.
    const qint64 ns = qint64(ts->tv_sec) * 1000000000LL + ts->tv_nsec + g_shiftNs.load();
    ts->tv_sec = time_t(ns / 1000000000LL);
    ts->tv_nsec = long(ns % 1000000000LL);
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts) noexcept
{
    using Real = int (*)(clockid_t, struct timespec *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, ts);
    if (result == 0 && ts && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        shift(ts);
    return result;
}

extern "C" int gettimeofday(struct timeval *__restrict tv, void *__restrict tz) noexcept
{
    using Real = int (*)(struct timeval *, void *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "gettimeofday"));
    const int result = real(tv, tz);
    if (result == 0 && tv) {
        struct timespec ts{tv->tv_sec, tv->tv_usec * 1000L};
        shift(&ts);
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000L;
    }
    return result;
}
#endif
