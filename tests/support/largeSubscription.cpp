#include "largeSubscription.h"

#include "config/config.h"
#include "config/shareLink.h"
#include "coreProcess/coreJson.h"
#include "coreProcess/outboundRules.h"
#include "service/coreConnection.h"
#include "service/nativeCore.h"

#include <QJsonDocument>
#include <QUrl>

namespace LargeSubscription {

namespace {

// Characters a tag may hold as they are, in the link's fragment and in the
// JSON at both levels (the configuration, and the request that carries it as
// a string): one byte each.
constexpr char kTagCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                  "-._~!$&'()*+,;=:@/?";
constexpr qsizetype kTagBase = sizeof kTagCharacters - 1;

// The shortest tags first: every tag of one character, then of two, ...
QString tagOf(qsizetype index)
{
    qsizetype length = 1;
    qsizetype ofLength = kTagBase;
    while (index >= ofLength) {
        index -= ofLength;
        ofLength *= kTagBase;
        ++length;
    }
    QString tag(length, u' ');
    for (qsizetype i = length - 1; i >= 0; --i) {
        tag[i] = QLatin1Char(kTagCharacters[index % kTagBase]);
        index /= kTagBase;
    }
    return tag;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The bytes `json` takes as a string inside the start request.
qsizetype escapedSize(const QByteArray &json)
{
    return json.size() + json.count('"') + json.count('\\');
}

bool fits(const Routes &routes, qsizetype count)
{
    const QJsonObject config = configFor(first(routes, count));
    return coreTakesConfig(config, compact(config));
}

} // namespace

QString smallestRouteLink(qsizetype index, Kind kind)
{
    const QString tag = tagOf(index);
    switch (kind) {
    case Kind::Vless:
        break;
    case Kind::Hysteria2:
        return QStringLiteral("hy2://a@a:1#") + tag;
    case Kind::ManyAlpn:
        return QStringLiteral("vless://@a:1?security=tls&alpn=")
            + QString(qsizetype(OutboundRules::kMaxAlpnProtocols) - 1, u',') + u'#' + tag;
    case Kind::Longest: {
        const QString start = QStringLiteral("vless://@a:1?type=ws&path=%2F");
        return start + QString(kMaxShareLinkLength - start.size() - 1 - tag.size(), u'a') + u'#'
            + tag;
    }
    }
    return QStringLiteral("vless://@a:1#") + tag;
}

Routes smallestRoutes(qsizetype count, Kind kind)
{
    Routes routes;
    for (qsizetype i = 0; i < count; ++i) {
        const QString link = smallestRouteLink(i, kind);
        if (!parseShareLink(shareLinkUrl(link), routes.outbounds, routes.tags,
                link.left(link.indexOf(QStringLiteral("://"))))
            || routes.tags.constLast() != tagOf(i))
            qFatal("the smallest route %s is not what the parser makes of it", qPrintable(link));
    }
    return routes;
}

Routes first(const Routes &routes, qsizetype count)
{
    Routes part;
    for (qsizetype i = 0; i < count && i < routes.tags.size(); ++i) {
        part.outbounds.append(routes.outbounds.at(i));
        part.tags.append(routes.tags.at(i));
    }
    return part;
}

QJsonObject configFor(const Routes &routes)
{
    ProxyConfigOptions options;
    options.noRules = true;
    options.lanProxy = false;
    options.publishRuleSets = false;
    return buildConfig(routes.outbounds, routes.tags, QStringLiteral("127.0.0.1:65535"),
        QStringLiteral("0123456789abcdef").repeated(4), QStringLiteral("proxy"), false, QString(),
        65535, options);
}

qsizetype largestFittingCount(Kind kind)
{
    // No route takes fewer bytes of the frame than its outbound and its
    // selector entry with a one-letter tag, escaped.
    const Routes one = smallestRoutes(1, kind);
    const qsizetype leastPerRoute = escapedSize(compact(one.outbounds.first().toObject())) + 1
        + escapedSize("\"A\"") + 1;
    const Routes routes =
        smallestRoutes(CoreConnection::kMaxFrameBytes / leastPerRoute + 1, kind);

    // Counted from the size and the values of the configuration of one
    // route, route by route (each adds its outbound and its selector entry);
    // then checked against the core process's own limits.
    const QJsonObject oneConfig = configFor(one);
    qsizetype frame = escapedSize(compact(oneConfig));
    size_t values = valueCount(oneConfig);
    qsizetype count = 1;
    while (count < routes.tags.size()) {
        const QJsonValue outbound = routes.outbounds.at(count);
        const qsizetype next = escapedSize(compact(outbound.toObject())) + 1
            + escapedSize(QJsonDocument(QJsonArray {routes.tags.at(count)}).toJson(
                              QJsonDocument::Compact))
            - 2 + 1;
        const size_t nextValues = valueCount(outbound) + 1;
        if (frame + next > qsizetype(CoreConnection::kMaxFrameBytes)
            || values + nextValues > CoreJson::kMaxValues)
            break;
        frame += next;
        values += nextValues;
        ++count;
    }
    while (count > 1 && !fits(routes, count))
        --count;
    while (count < routes.tags.size() && fits(routes, count + 1))
        ++count;
    return count;
}

} // namespace LargeSubscription
