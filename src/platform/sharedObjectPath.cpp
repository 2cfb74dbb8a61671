/*
 * Asks dladdr which loaded file holds an address and decodes its name.
 */
#include "sharedObjectPath.h"

#include <QFile>

#include <dlfcn.h>

QString sharedObjectPathOf(const void *address)
{
    Dl_info info {};
    if (dladdr(address, &info) == 0 || !info.dli_fname || info.dli_fname[0] == '\0')
        return {};
    return QFile::decodeName(info.dli_fname);
}
