#pragma once

#include "appConfig.h"
#include "appLog.h"
#include "service/service.h"
#include "service/subscriptionRoutes.h"
#include "sessionFixture.h"
#include "subscription/subscriptionHandler.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTest>

#include <memory>

// The account's subscriptions as a test wants them: every tag selectable and
// automatically eligible unless listed otherwise, the remembered choice the
// first tag (manual), nothing expired.
class FakeRoutes : public SubscriptionRoutes {
public:
    bool fetched = true;
    QHash<QString, QString> terminationIssues; // by subscription URL
    QHash<QString, QString> usabilityIssues;
    QHash<QString, qint64> ids;
    QStringList notSelectable;
    QStringList notAutoEligible;
    QString remembered; // empty: the first eligible tag
    bool rememberedAuto = false;
    QStringList remembers; // "auto <url>" or "tag <url> <tag>", in call order

    void announceSnapshot() { emit connectionValidationSnapshotUpdated(); }
    void announceRefreshFailure() { emit connectionValidationRefreshFailed(); }

    bool hasFetchedNodes() const override { return fetched; }
    QString connectionTerminationIssueForSubscription(const QString &url, qint64) const override
    {
        return terminationIssues.value(url);
    }
    QString connectionUsabilityIssueForSubscription(const QString &url, qint64) const override
    {
        return usabilityIssues.value(url);
    }
    qint64 subscriptionIdForUrl(const QString &url) const override { return ids.value(url); }
    QString subscriptionUrlForIdString(const QString &id) const override
    {
        return ids.key(id.toLongLong());
    }
    QStringList selectableTagsForSubscription(const QString &, const QStringList &tags) const override
    {
        QStringList result;
        for (const QString &tag : tags)
            if (!notSelectable.contains(tag))
                result.append(tag);
        return result;
    }
    QStringList autoRouteTagsForSubscription(const QString &url, const QStringList &tags) const override
    {
        QStringList result;
        for (const QString &tag : selectableTagsForSubscription(url, tags))
            if (!notAutoEligible.contains(tag))
                result.append(tag);
        return result;
    }
    QStringList routeTagsForSubscription(const QString &url, const QStringList &tags) const override
    {
        return autoRouteTagsForSubscription(url, tags);
    }
    QString resolveRememberedSelection(
        const QString &, const QStringList &tags, bool *automatic) override
    {
        *automatic = rememberedAuto;
        return remembered.isEmpty() ? tags.value(0) : remembered;
    }
    void rememberAutoSelection(const QString &url) override
    {
        remembers << QStringLiteral("auto ") + url;
    }
    void rememberTagSelection(const QString &url, const QString &tag) override
    {
        remembers << QStringLiteral("tag ") + url + QLatin1Char(' ') + tag;
    }
};

// The names of the service's change signals, in the order they came.
class ServiceSignals : public QObject {
public:
    explicit ServiceSignals(service *connection)
    {
        const auto record = [this, connection](auto signal, const char *name) {
            connect(connection, signal, this, [this, name] { names << QString::fromLatin1(name); });
        };
        record(&service::isConnectedChanged, "isConnectedChanged");
        record(&service::connectionTransitionChanged, "connectionTransitionChanged");
        record(&service::connectionCleanupRequiredChanged, "connectionCleanupRequiredChanged");
        record(&service::applicationExitStateChanged, "applicationExitStateChanged");
        record(&service::proxyTagsChanged, "proxyTagsChanged");
        record(&service::selectedSubscriptionChanged, "selectedSubscriptionChanged");
        record(&service::connectedSubscriptionChanged, "connectedSubscriptionChanged");
        record(&service::selectedProxyChanged, "selectedProxyChanged");
        record(&service::autoRouteChanged, "autoRouteChanged");
        record(&service::localProxyPortChanged, "localProxyPortChanged");
        connect(connection, &service::connectionFailed, this,
            [this](const QString &error) { failures << error; });
    }
    // Only the given names, in order.
    QStringList only(const QStringList &wanted) const
    {
        QStringList result;
        for (const QString &name : names)
            if (wanted.contains(name))
                result << name;
        return result;
    }

    QStringList names;
    QStringList failures;
};

// The connection events ("[Service][ConnectionDiagnostic]: {...}") among log
// lines, parsed; a line that does not parse as a JSON object fails the test.
inline QList<QJsonObject> connectionEvents(const QStringList &lines)
{
    static const QString prefix = QStringLiteral("[Service][ConnectionDiagnostic]: ");
    QList<QJsonObject> events;
    for (const QString &line : lines) {
        if (!line.startsWith(prefix))
            continue;
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(prefix.size()).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            qFatal("Connection event is not a JSON object: %s", qPrintable(line));
        events << document.object();
    }
    return events;
}

inline QList<QJsonObject> eventsNamed(const QList<QJsonObject> &events, const QString &name)
{
    QList<QJsonObject> result;
    for (const QJsonObject &event : events)
        if (event.value(QStringLiteral("event")).toString() == name)
            result << event;
    return result;
}

inline QStringList eventNames(const QList<QJsonObject> &events)
{
    QStringList names;
    for (const QJsonObject &event : events)
        names << event.value(QStringLiteral("event")).toString();
    return names;
}

// A Shadowsocks share link to 127.0.0.1:`port` whose route is named `tag`.
inline QString shadowsocksLink(quint16 port, const QString &tag,
    const QString &password = QStringLiteral("secret-pass"),
    const QString &method = QStringLiteral("aes-256-gcm"))
{
    return QStringLiteral("ss://%1:%2@127.0.0.1:%3#%4")
        .arg(method, QString::fromLatin1(QUrl::toPercentEncoding(password)))
        .arg(port)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(tag)));
}

// A subscription document (Base64 of one share link per line).
inline QByteArray subscriptionDocument(const QStringList &links)
{
    return links.join(QLatin1Char('\n')).toUtf8().toBase64();
}

// The signed-in account of the test panel, the account's subscriptions
// (FakeRoutes) and one service. Subscription documents are served by the
// panel at "/api/subscribe?token=<name>".
class ServiceFixture {
public:
    static void setUpProcess()
    {
        SessionPanel::setUpProcess();
        // Rule sets are not what these tests are about; without them the
        // configuration needs no files.
        AppConfig::instance()->setNoRules(true);
        AppConfig::instance()->setTunEnabled(false);
    }

    ServiceFixture()
    {
        SubscriptionRoutes::install(&routes);
        session = std::make_unique<SessionPanel>();
        SubscriptionHandler::instance()->clear();
    }
    ~ServiceFixture()
    {
        connection.reset();
        SubscriptionRoutes::install(nullptr);
    }

    bool signIn()
    {
        return session->listening()
            && AuthHandler::instance()->login(SessionPanel::kEmail, SessionPanel::kPassword);
    }

    // A new service, created after the routes were installed.
    service *createService()
    {
        connection = std::make_unique<service>();
        return connection.get();
    }

    QString subscriptionUrl(const QString &token) const
    {
        return session->panel.origin() + QStringLiteral("/api/subscribe?token=") + token;
    }
    void serveDocument(const QByteArray &document)
    {
        session->panel.setRoute("GET", "/api/subscribe", PanelResponse::text(document));
    }

    // Stores routes of the given tags (unused loopback ports) for `url`
    // directly, as the subscription handler would, and selects them.
    bool selectRoutes(const QString &url, const QStringList &tags)
    {
        QStringList links;
        for (qsizetype i = 0; i < tags.size(); ++i)
            links << shadowsocksLink(quint16(40000 + i), tags.at(i));
        serveDocument(subscriptionDocument(links));
        connection->LoadSubscription(url);
        return connection->selectedSubscription() == url && connection->proxyTags() == tags;
    }

    // Signed in, a new service, and the routes `tags` of the subscription
    // "alpha" (id 42) loaded and selected, the log read up to here; nullptr
    // when a step fails.
    service *createSelectedService(const QStringList &tags)
    {
        if (!signIn())
            return nullptr;
        service *created = createService();
        alphaUrl = subscriptionUrl(QStringLiteral("alpha"));
        routes.ids.insert(alphaUrl, 42);
        if (!selectRoutes(alphaUrl, tags))
            return nullptr;
        log.take();
        return created;
    }

    FakeRoutes routes;
    QString alphaUrl;
    std::unique_ptr<SessionPanel> session;
    std::unique_ptr<service> connection;
    AppLog log;
};
