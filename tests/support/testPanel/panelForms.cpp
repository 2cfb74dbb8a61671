/*
 * Checks that an account request has exactly the expected form, and builds the shared answer
 * envelope. problem() tests the content type first, then the absence of Authorization, then the
 * three sign-in headers, and last the body's members and their JSON types. It returns the first
 * mismatch as text. refusal() wraps such text in an envelope whose code and HTTP status are both
 * 400.
 */
#include "panelForms.h"

#include <QHostAddress>
#include <QJsonDocument>

namespace PanelForms {

namespace {

const QByteArray kQtUserAgent = "Mozilla/5.0";

} // namespace

QJsonObject envelope(int code, const QString &message, const QJsonValue &data)
{
    QJsonObject answer {{QStringLiteral("code"), code}, {QStringLiteral("msg"), message}};
    if (!data.isUndefined())
        answer.insert(QStringLiteral("data"), data);
    return answer;
}

QString problem(const PanelRequest &request, const Form &form)
{
    // The comparison is exact, so a charset parameter after the media type is refused.
    if (request.header("content-type") != "application/json")
        return QStringLiteral("content type is not application/json");
    if (!request.header("authorization").isEmpty())
        return QStringLiteral("unexpected Authorization header");
    static const QList<QByteArray> signInHeaders = {
        "x-original-forwarded-for", "user-agent", "login-type"};
    // Without a login type, none of the three headers may be sent, except a User-Agent equal to
    // Qt's default. With a login type, all three must be present and non-empty.
    for (const QByteArray &name : signInHeaders) {
        // Qt names itself in every request that names no other agent.
        const bool unexpected = name == "user-agent"
            ? !request.header(name).isEmpty() && request.header(name) != kQtUserAgent
            : !request.header(name).isEmpty();
        if (form.loginType.isEmpty() && unexpected)
            return QStringLiteral("unexpected header ") + QString::fromLatin1(name);
        if (!form.loginType.isEmpty() && request.header(name).isEmpty())
            return QStringLiteral("missing header ") + QString::fromLatin1(name);
    }
    if (!form.loginType.isEmpty()) {
        if (request.header("login-type") != form.loginType)
            return QStringLiteral("Login-Type is not ") + QString::fromLatin1(form.loginType);
        // Only IPv4 passes; an IPv6 address or text that is no address fails here.
        const QHostAddress forwarded(QString::fromLatin1(request.header("x-original-forwarded-for")));
        if (forwarded.protocol() != QAbstractSocket::IPv4Protocol)
            return QStringLiteral("X-Original-Forwarded-For is not an IPv4 address");
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (!document.isObject())
        return QStringLiteral("body is not a JSON object");
    const QJsonObject body = document.object();
    for (const QString &key : form.required) {
        if (!body.contains(key))
            return QStringLiteral("missing member ") + key;
    }
    // Each body member must be listed in required or optional, so an extra member is refused even
    // when its type is right.
    for (auto it = body.begin(); it != body.end(); ++it) {
        const QString &key = it.key();
        if (!form.required.contains(key) && !form.optional.contains(key))
            return QStringLiteral("unexpected member ") + key;
        if (form.numbers.contains(key)) {
            // The fallback 0.5 is never whole, but the isDouble test already rejects non-numbers.
            // For example, 3 passes, while 3.5 and "3" fail.
            const double value = it.value().toDouble(0.5);
            if (!it.value().isDouble() || value != double(qint64(value)))
                return QStringLiteral("member ") + key + QStringLiteral(" is not a whole number");
        } else if (!it.value().isString()) {
            return QStringLiteral("member ") + key + QStringLiteral(" is not a string");
        }
    }
    return QString();
}

PanelResponse refusal(const QString &problem)
{
    return PanelResponse::json(envelope(400, QStringLiteral("invalid request: ") + problem), 400);
}

} // namespace PanelForms
