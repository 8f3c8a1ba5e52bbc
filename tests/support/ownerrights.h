#pragma once

// Root reads every folder whatever its mode; a test of what cannot be read needs the reader bound
// by the mode, as an ordinary user is.

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// While this lives, the calling thread reads as the folders' owner would, bound by their mode,
// and so do the threads it starts meanwhile (a thread takes its creator's rights); the other
// threads keep theirs. Anyone but root is bound by the mode already.
class OwnerRightsOnly
{
public:
    OwnerRightsOnly()
    {
        if (::geteuid() != 0)
            return;
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            m_failed = true;
            return;
        }
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, lowered) == 0;
        m_failed = !m_dropped;
    }
    ~OwnerRightsOnly()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    bool failed() const { return m_failed; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
    bool m_failed = false;
};
#endif
