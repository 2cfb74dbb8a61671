/*
 * Assembles the core's outbound list. createSelector makes a selector over the proxy tags, and
 * createOutbounds lines up the proxy outbounds, that selector and a fixed "direct" outbound in
 * that order. Each entry has its TLS block normalised by applyTlsOptions and loses
 * "tcp_fast_open". Entries are then merged by tag, keeping the first position and the last
 * definition.
 */
#include "outbounds.h"

#include "config/shareLink.h"
#include "logger/logStream.h"

#include <QHash>

namespace {

constexpr QLatin1StringView kTag("tag");
constexpr QLatin1StringView kTls("tls");

} // namespace

QJsonObject createSelector(
    const QStringList &tags, const QString &selectorTag, const QString &defaultTag)
{
    if (tags.isEmpty()) {
        AppDebugStream() << "Cannot create selector without outbound tags";
        return {};
    }
    const QString defaultOutbound = defaultTag.isEmpty() ? tags.first() : defaultTag;
    // An empty first tag leaves the selector with no "default" key, so no membership check is
    // needed in that case.
    if (!defaultOutbound.isEmpty() && !tags.contains(defaultOutbound)) {
        AppDebugStream() << "Selector default is not present in outbound tags:" << defaultOutbound;
        return {};
    }
    QJsonObject selector {
        {QStringLiteral("type"), QStringLiteral("selector")},
        {kTag, selectorTag},
        {QStringLiteral("outbounds"), QJsonArray::fromStringList(tags)},
    };
    if (!defaultOutbound.isEmpty())
        selector.insert(QStringLiteral("default"), defaultOutbound);
    return selector;
}

QJsonArray createOutbounds(const QJsonArray &proxyOutbounds, const QStringList &tags,
    const QString &selectorTag, const QString &defaultTag)
{
    const QJsonObject selector = createSelector(tags, selectorTag, defaultTag);
    if (selector.isEmpty())
        return {};

    QList<QJsonObject> candidates;
    candidates.reserve(proxyOutbounds.size() + 2);
    for (const QJsonValue &outbound : proxyOutbounds)
        candidates.append(outbound.toObject());
    candidates.append(selector);
    candidates.append(QJsonObject {
        {QStringLiteral("type"), QStringLiteral("direct")},
        {kTag, QStringLiteral("direct")},
    });

    QJsonArray result;
    QHash<QString, qsizetype> positionByTag;
    // The candidate is a copy, so the TLS and tcp_fast_open edits below never touch `candidates`.
    for (QJsonObject candidate : std::as_const(candidates)) {
        const QJsonValue tls = candidate.value(kTls);
        if (tls.isObject()) {
            QJsonObject block = tls.toObject();
            applyTlsOptions(block);
            candidate.insert(kTls, block);
        }
        candidate.remove(QStringLiteral("tcp_fast_open"));

        const QString tag = candidate.value(kTag).toString();
        // A repeated tag overwrites the earlier entry in its slot. Tags a, b, a give [second a,
        // b], and a proxy tagged "direct" or with selectorTag is replaced by the built-in entry
        // appended after it.
        const auto known = positionByTag.constFind(tag);
        if (known != positionByTag.constEnd()) {
            result.replace(*known, candidate);
        } else {
            positionByTag.insert(tag, result.size());
            result.append(candidate);
        }
    }
    return result;
}
