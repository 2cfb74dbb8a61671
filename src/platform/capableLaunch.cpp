/*
 * Reads and writes the calling thread's capability sets through raw capget and capset calls with a
 * version-3 header, and tests the permitted bits of the two passed capabilities. Each function
 * reads the sets afresh. passCapabilitiesOn must set the inheritable bits with capset before
 * raising ambient ones. dropAllCapabilities clears the ambient set before writing empty sets.
 */
#include "platform/capableLaunch.h"

#include <QCoreApplication>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace CapableLaunch {

namespace {

// The capabilities that setcap gives the file, passed on as they are; the
// core process keeps only CAP_NET_ADMIN of them (it listens from port 1024
// up).
constexpr int kPassedCapabilities[] = {CAP_NET_ADMIN, CAP_NET_BIND_SERVICE};

struct CapabilitySets {
    // A pid of 0 in the header addresses the calling thread.
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
};

bool readSets(CapabilitySets *sets)
{
    return ::syscall(SYS_capget, &sets->header, sets->data) == 0;
}

bool writeSets(CapabilitySets *sets)
{
    return ::syscall(SYS_capset, &sets->header, sets->data) == 0;
}

bool holds(const CapabilitySets &sets, int capability)
{
    return (sets.data[CAP_TO_INDEX(capability)].permitted & CAP_TO_MASK(capability)) != 0;
}

} // namespace

QString launcherPath()
{
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(kLauncherFileName);
}

bool holdsPassableCapabilities()
{
    if (::geteuid() == 0)
        return false;
    CapabilitySets sets;
    if (!readSets(&sets))
        return false;
    for (const int capability : kPassedCapabilities) {
        if (holds(sets, capability))
            return true;
    }
    return false;
}

bool passCapabilitiesOn()
{
    CapabilitySets sets;
    if (!readSets(&sets))
        return false;
    bool any = false;
    for (const int capability : kPassedCapabilities) {
        if (holds(sets, capability)) {
            sets.data[CAP_TO_INDEX(capability)].inheritable |= CAP_TO_MASK(capability);
            any = true;
        }
    }
    // Holding neither capability means nothing to pass, which counts as success.
    if (!any)
        return true;
    if (!writeSets(&sets))
        return false;
    // The kernel raises an ambient capability only when it is both permitted and inheritable, so
    // this loop depends on the capset above having succeeded.
    for (const int capability : kPassedCapabilities) {
        if (holds(sets, capability)
            && ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0)
            return false;
    }
    return true;
}

bool dropAllCapabilities()
{
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return false;
    CapabilitySets sets;
    // Value-initialized sets are all zero, so this one write clears the permitted, effective and
    // inheritable sets together.
    return writeSets(&sets);
}

} // namespace CapableLaunch
