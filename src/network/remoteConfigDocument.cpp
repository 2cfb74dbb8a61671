/*
 * Reads the remote configuration JSON into five filtered lists. Each key may hold one string or an
 * array of strings; entries are trimmed and kept only when they pass that key's check. API entries
 * need a host pattern with a port in range. Version, log upload and plan entries need strict HTTPS
 * URLs with a host, and plan entries also need no user info or fragment. Payment return entries
 * may be HTTP or HTTPS.
 */
#include "remoteConfigDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace {

constexpr auto kDocApiDomains = "api_domains";
constexpr auto kDocVersionUrl = "version_url";
constexpr auto kDocLogUploadUrl = "log_upload_url";
constexpr auto kDocPaymentReturnUrl = "payment_return_url";
constexpr auto kDocSubscriptionPlanUrl = "subscription_plan_url";

// A host name or dotted address of letters, digits and inner hyphens, each
// label at most 63 characters (a longer one is no host name, and a URL made
// with it has no host), optionally with a port.
const QRegularExpression &hostPattern()
{
    // The pattern contains only lower-case letters, so entries are lowered before matching. The
    // port group allows up to five digits, so "a.b:70000" matches here and is dropped by the range
    // check instead.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*"
                       "(?::(?<port>[0-9]{1,5}))?")));
    return pattern;
}

// A JSON string as a one-entry list, or the strings of an array; anything
// else is empty. Entries are trimmed.
QStringList jsonStringList(const QJsonValue &value)
{
    QStringList list;
    // Non-string array elements are skipped. A string that trims to empty is kept here and then
    // fails every later check.
    if (value.isString()) {
        list.append(value.toString().trimmed());
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            if (element.isString())
                list.append(element.toString().trimmed());
        }
    }
    return list;
}

bool isHttpUrl(const QString &entry, bool allowPlainHttp)
{
    // StrictMode makes a malformed entry invalid instead of repairing it. A URL without a host,
    // such as "https:foo", is refused as well.
    const QUrl url(entry, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == QLatin1String("https")
        || (allowPlainHttp && url.scheme() == QLatin1String("http"));
}

QStringList filterHttpsUrls(const QJsonValue &value)
{
    QStringList accepted;
    for (const QString &entry : jsonStringList(value)) {
        if (isHttpUrl(entry, false))
            accepted.append(entry);
    }
    return accepted;
}

} // namespace

std::optional<RemoteConfigDocument> parseRemoteConfigDocument(const QByteArray &body)
{
    // A body that is not a JSON object yields an empty object, so every list stays empty and the
    // result is nullopt.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    RemoteConfigDocument document;

    for (const QString &entry : jsonStringList(object.value(QLatin1String(kDocApiDomains)))) {
        const QString lower = entry.toLower();
        const QRegularExpressionMatch match = hostPattern().match(lower);
        if (!match.hasMatch())
            continue;
        if (match.hasCaptured(QStringLiteral("port"))) {
            const int port = match.captured(QStringLiteral("port")).toInt();
            if (port < 1 || port > 65535)
                continue;
        }
        document.apiDomains.append(lower);
    }
    document.versionUrls = filterHttpsUrls(object.value(QLatin1String(kDocVersionUrl)));
    document.logUploadUrls = filterHttpsUrls(object.value(QLatin1String(kDocLogUploadUrl)));
    for (const QString &entry : jsonStringList(object.value(QLatin1String(kDocPaymentReturnUrl)))) {
        if (isHttpUrl(entry, true))
            document.paymentReturnUrls.append(entry);
    }
    for (const QString &entry :
        filterHttpsUrls(object.value(QLatin1String(kDocSubscriptionPlanUrl)))) {
        const QUrl url(entry, QUrl::StrictMode);
        if (url.userInfo().isEmpty() && !url.hasFragment())
            document.subplanUrls.append(entry);
    }

    // A document with even one usable list is accepted; apply() leaves the pools of the empty
    // lists unchanged.
    if (document.apiDomains.isEmpty() && document.versionUrls.isEmpty()
        && document.logUploadUrls.isEmpty() && document.paymentReturnUrls.isEmpty()
        && document.subplanUrls.isEmpty())
        return std::nullopt;
    return document;
}
