/*
 * Formats the display name and version as "name/version (linux)".
 */
#include "userAgent.h"

#include "buildConfig.h"

QString userAgentString()
{
    return QStringLiteral("%1/%2 (linux)").arg(BuildConfig::displayName(), BuildConfig::version());
}
