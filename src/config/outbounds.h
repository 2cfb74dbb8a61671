#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The "outbounds" array of a proxy-core configuration: the proxy outbounds of
// the share links, then a selector over their tags (through which the
// connection service picks the route at run time), then a "direct" outbound.
// TLS blocks are normalised, "tcp_fast_open" is dropped, a later outbound
// replaces an earlier one of the same tag in its place. Nothing is registered
// for log redaction here: buildConfig registers what it returns. Empty when
// no selector can be made (no tags, or a default tag that is not among them).
QJsonArray createOutbounds(const QJsonArray &proxyOutbounds, const QStringList &tags,
    const QString &selectorTag, const QString &defaultTag);

// The selector outbound; an empty default starts on the first tag. Empty on failure.
QJsonObject createSelector(
    const QStringList &tags, const QString &selectorTag, const QString &defaultTag);
