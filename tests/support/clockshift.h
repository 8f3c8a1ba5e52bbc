#pragma once

#include <QtGlobal>

// Moves this process's wall clock (what QDateTime reads: clock_gettime with CLOCK_REALTIME and
// gettimeofday, interposed in front of the C library) by `ms` for the life of the object; the
// kernel's clock, which stamps the files, stays where it is. Linux only; tests that use it link
// the interposer in by naming this class.
class ClockShift
{
public:
    explicit ClockShift(qint64 ms);
    ~ClockShift();
    ClockShift(const ClockShift &) = delete;
    ClockShift &operator=(const ClockShift &) = delete;

private:
    qint64 m_previousNs;
};
