/*
 * Returns the product's build-time constants, each taken from a macro that buildConfigValues.h
 * provides. Accessors built on value() or list() may, in builds that define the test-seam macro,
 * take their text from an environment variable instead. The version, revision, display name and
 * resolver addresses are always the built-in text. list() splits the text into trimmed, non-empty
 * entries. The CA file and window-probe socket have no built-in text, so outside test-seam builds
 * they come back empty.
 */
#include "buildConfig.h"

#include "buildConfigValues.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

// Names of the environment variables that override a constant in test builds.
constexpr auto kEnvPackageId = "KORVANTA_TEST_PACKAGE_ID";
constexpr auto kEnvRootQmlUrl = "KORVANTA_TEST_ROOT_QML_URL";
constexpr auto kEnvConfigHosts = "KORVANTA_TEST_CONFIG_HOSTS";
constexpr auto kEnvApiPlaceholderHost = "KORVANTA_TEST_API_PLACEHOLDER_HOST";
constexpr auto kEnvDnsServers = "KORVANTA_TEST_DNS_SERVERS";
constexpr auto kEnvLogPublicKey = "KORVANTA_TEST_LOG_PUBLIC_KEY";
constexpr auto kEnvLogKeyId = "KORVANTA_TEST_LOG_KEY_ID";
constexpr auto kEnvSupportChatUrl = "KORVANTA_TEST_SUPPORT_CHAT_URL";
constexpr auto kEnvSupportChatSiteId = "KORVANTA_TEST_SUPPORT_CHAT_SITE_ID";
constexpr auto kEnvTrustedToolDirs = "KORVANTA_TEST_TRUSTED_TOOL_DIRS";
constexpr auto kEnvSystemDnsToolDirs = "KORVANTA_TEST_SYSTEM_DNS_TOOL_DIRS";
constexpr auto kEnvSystemDnsLockFile = "KORVANTA_TEST_SYSTEM_DNS_LOCK_FILE";
constexpr auto kEnvCaFile = "KORVANTA_TEST_CA_FILE";
constexpr auto kEnvIpv6DisableFile = "KORVANTA_TEST_IPV6_DISABLE_FILE";
constexpr auto kEnvWindowProbeSocket = "KORVANTA_TEST_WINDOW_PROBE_SOCKET";

// envName is marked maybe_unused because without the test-seam macro only the built-in text is
// read. qEnvironmentVariableIsSet is true even for a variable set to an empty value, so setting
// one to nothing overrides the constant with an empty string.
QString value([[maybe_unused]] const char *envName, const char *builtIn)
{
#ifdef KORVANTA_TEST_SEAMS
    if (qEnvironmentVariableIsSet(envName))
        return qEnvironmentVariable(envName);
#endif
    return QString::fromUtf8(builtIn);
}

// Lists are written with ";" between entries, as CMake lists are.
QStringList list(const char *envName, const char *builtIn)
{
    QStringList entries;
    // SkipEmptyParts drops only zero-length pieces; whitespace-only pieces are removed by the trim
    // check below. For example, "a; ;b " splits into "a", " ", "b ", and the result is ["a", "b"].
    const QStringList parts = value(envName, builtIn).split(u';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            entries.append(trimmed);
    }
    return entries;
}

} // namespace

namespace BuildConfig {

QString version()
{
    return QStringLiteral(KORVANTA_VERSION_TEXT);
}

int versionCode()
{
    return KORVANTA_VERSION_CODE_VALUE;
}

QString buildRevision()
{
    return QStringLiteral(KORVANTA_BUILD_REVISION_TEXT);
}

QString packageId()
{
    return value(kEnvPackageId, KORVANTA_PACKAGE_ID_TEXT);
}

QString rootQmlUrl()
{
    return value(kEnvRootQmlUrl, KORVANTA_ROOT_QML_URL_TEXT);
}

QString displayName()
{
    return QStringLiteral(KORVANTA_DISPLAY_NAME_TEXT);
}

QStringList configurationHosts()
{
    return list(kEnvConfigHosts, KORVANTA_CONFIG_HOSTS_TEXT);
}

QString apiPlaceholderHost()
{
    return value(kEnvApiPlaceholderHost, KORVANTA_API_PLACEHOLDER_HOST_TEXT);
}

QStringList dnsServers()
{
    return list(kEnvDnsServers, KORVANTA_DNS_SERVERS_TEXT);
}

QString logRecipientPublicKey()
{
    return value(kEnvLogPublicKey, KORVANTA_LOG_PUBLIC_KEY_TEXT);
}

QString logRecipientKeyId()
{
    return value(kEnvLogKeyId, KORVANTA_LOG_KEY_ID_TEXT);
}

QString supportChatBaseUrl()
{
    return value(kEnvSupportChatUrl, KORVANTA_SUPPORT_CHAT_URL_TEXT);
}

QString supportChatSiteId()
{
    return value(kEnvSupportChatSiteId, KORVANTA_SUPPORT_CHAT_SITE_ID_TEXT);
}

QString supportChatUrl()
{
    // setQuery below replaces the whole query, so any query already in the base address is lost.
    // An empty base yields a URL that carries only the query.
    QUrl url(supportChatBaseUrl());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("website_id"), supportChatSiteId());
    url.setQuery(query);
    // FullyEncoded percent-encodes the site id, so characters that are reserved in a query cannot
    // split it into extra items.
    return url.toString(QUrl::FullyEncoded);
}

QStringList trustedToolDirectories()
{
    return list(kEnvTrustedToolDirs, KORVANTA_TRUSTED_TOOL_DIRS_TEXT);
}

QStringList systemDnsToolDirectories()
{
    return list(kEnvSystemDnsToolDirs, KORVANTA_SYSTEM_DNS_TOOL_DIRS_TEXT);
}

QString systemDnsLockFile()
{
    return value(kEnvSystemDnsLockFile, KORVANTA_SYSTEM_DNS_LOCK_FILE_TEXT);
}

QString dohResolverGoogle()
{
    return QStringLiteral(KORVANTA_DOH_GOOGLE_TEXT);
}

QString dohResolverCloudflare()
{
    return QStringLiteral(KORVANTA_DOH_CLOUDFLARE_TEXT);
}

QString dohResolverAlibaba()
{
    return QStringLiteral(KORVANTA_DOH_ALIBABA_TEXT);
}

QString ipv6DisableFile()
{
    return value(kEnvIpv6DisableFile, KORVANTA_IPV6_DISABLE_FILE_TEXT);
}

// The built-in text is empty, so a CA file can only be named through the environment in a
// test-seam build.
QString extraCaCertificatesFile()
{
    return value(kEnvCaFile, "");
}

QString windowProbeSocket()
{
    return value(kEnvWindowProbeSocket, "");
}

// Reports whether the environment overrides above were compiled in.
bool testSeamsEnabled()
{
#ifdef KORVANTA_TEST_SEAMS
    return true;
#else
    return false;
#endif
}

} // namespace BuildConfig
