/*
 * Keeps the proxy outbounds of every subscription in one process-wide object, and extracts them
 * from a configuration. Each mutating method rebuilds m_subscriptionNames from the map keys and
 * emits subscriptionNamesChanged, so QML sees the URLs in key order.
 */
#include "subscriptionHandler.h"

#include <QSet>

namespace {

const QSet<QString> &nonProxyTypes()
{
    static const QSet<QString> types {
        QStringLiteral("selector"),
        QStringLiteral("urltest"),
        QStringLiteral("direct"),
        QStringLiteral("block"),
        QStringLiteral("dns"),
    };
    return types;
}

} // namespace

SubscriptionOutbounds extractProxyOutbounds(const QJsonObject &config)
{
    SubscriptionOutbounds result;
    const QJsonValue outbounds = config.value(QStringLiteral("outbounds"));
    if (!outbounds.isArray())
        return result;
    for (const QJsonValue &element : outbounds.toArray()) {
        // Entries that are not objects are skipped without notice.
        if (!element.isObject())
            continue;
        const QJsonObject outbound = element.toObject();
        if (nonProxyTypes().contains(outbound.value(QStringLiteral("type")).toString().toLower()))
            continue;
        const QString tag = outbound.value(QStringLiteral("tag")).toString();
        // An outbound with an empty or repeated tag is still kept; only the tag list stays
        // distinct.
        if (!tag.isEmpty() && !result.tags.contains(tag))
            result.tags.append(tag);
        result.outbounds.append(outbound);
    }
    return result;
}

SubscriptionHandler *SubscriptionHandler::instance()
{
    // Function-local static, so it is created on first use.
    static SubscriptionHandler handler;
    return &handler;
}

SubscriptionOutbounds SubscriptionHandler::outboundsFor(const QString &url) const
{
    return m_outbounds.value(url);
}

void SubscriptionHandler::clear()
{
    // Clearing an empty store emits nothing, while setOutbounds and replaceAll always emit, even
    // when the content is unchanged.
    if (m_outbounds.isEmpty())
        return;
    m_outbounds.clear();
    publishNames();
}

void SubscriptionHandler::setOutbounds(const QString &url, const SubscriptionOutbounds &outbounds)
{
    m_outbounds.insert(url, outbounds);
    publishNames();
}

void SubscriptionHandler::replaceAll(const QMap<QString, SubscriptionOutbounds> &all)
{
    m_outbounds = all;
    publishNames();
}

void SubscriptionHandler::publishNames()
{
    m_subscriptionNames = m_outbounds.keys();
    emit subscriptionNamesChanged();
}
