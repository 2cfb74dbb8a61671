#pragma once

#include "appSettings.h"
#include "backend/authHandler.h"
#include "backend/subscribeHandler.h"
#include "directApiTransport.h"
#include "network/remoteConfig.h"
#include "panelAccounts.h"
#include "panelSubscriptions.h"
#include "subscription/subscriptionHandler.h"
#include "subscription/subscriptionPresentation.h"
#include "testPanel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <memory>

// "a|b|c" as a list; the empty text as the empty list.
inline QStringList tagList(const char *items)
{
    const QString text = QString::fromUtf8(items);
    return text.isEmpty() ? QStringList() : text.split(u'|');
}

// A new start of the client: objects that have read nothing yet.
class FreshAuth : public AuthHandler { };

class FreshSubscribeHandler : public SubscribeHandler {
public:
    FreshSubscribeHandler(AuthHandler *auth, SubscriptionPresentation *presentation)
        : SubscribeHandler(auth, presentation)
    {
    }
};

// Ann's account (id 7) on a test panel over TLS with her subscriptions,
// reached through the real HTTP layer, and a client that starts from an
// empty settings file and an empty outbound store.
class RoutesFixture {
public:
    static inline const QString kEmail = QStringLiteral("ann@example.com");
    static inline const QString kPassword = QStringLiteral("correct horse battery");
    static constexpr qint64 kAnn = 7;

    // Once per test process, before the first request.
    static void setUpProcess()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
    }

    // Settings written before the client starts (legacy entries, say) are
    // kept when `keepSettings` is set.
    explicit RoutesFixture(bool keepSettings = false)
    {
        if (!keepSettings)
            QFile::remove(appSettings().fileName());
        SubscriptionHandler::instance()->clear();
        m_listening = panel.listen();
        PanelAccounts::Account ann;
        ann.id = kAnn;
        ann.email = kEmail;
        ann.password = kPassword;
        accounts.addAccount(ann);
        transport = std::make_unique<DirectApiTransport>(panel.origin());
        // The panel is also the configuration host, whose document names
        // its presentation document.
        panel.setRoute("GET", "/korvanta.json",
            PanelResponse::json(QJsonObject {{QStringLiteral("subscription_plan_url"),
                QJsonArray {panel.origin() + QLatin1String(PanelSubscriptions::kPresentationPath)}}}));
        qputenv("KORVANTA_TEST_CONFIG_HOSTS", panel.hostPort().toUtf8());
        remoteConfig = std::make_unique<RemoteConfig>();
        presentation = std::make_unique<SubscriptionPresentation>(remoteConfig.get());
    }

    bool listening() const { return m_listening; }

    // The client's objects, built on first use so that a test can prepare
    // the settings file first.
    FreshSubscribeHandler &handler()
    {
        if (!m_handler)
            m_handler = std::make_unique<FreshSubscribeHandler>(&auth, presentation.get());
        return *m_handler;
    }

    bool signIn() { return auth.login(kEmail, kPassword); }

    // The panel serves these subscriptions of Ann's, and she has signed in.
    bool start(const QList<PanelSubscriptions::Subscription> &accountSubscriptions)
    {
        if (!m_listening) {
            qWarning("test panel: %s", qPrintable(panel.errorText()));
            return false;
        }
        for (const PanelSubscriptions::Subscription &subscription : accountSubscriptions)
            subscriptions.addSubscription(subscription);
        return signIn();
    }

    static PanelSubscriptions::Subscription subscription(qint64 id, const QString &planName,
        const QStringList &nodeTags, qint64 userId = kAnn)
    {
        PanelSubscriptions::Subscription subscription;
        subscription.id = id;
        subscription.userId = userId;
        subscription.token = QStringLiteral("token-%1").arg(id);
        subscription.planName = planName;
        subscription.nodeTags = nodeTags;
        subscription.expireTime = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
        return subscription;
    }

    static QString urlOf(const QString &token)
    {
        return subscriptionUrlWithToken(token).toString();
    }

    TestPanel panel;
    PanelAccounts accounts {&panel};
    PanelSubscriptions subscriptions {&panel, &accounts};
    std::unique_ptr<DirectApiTransport> transport;
    // Fetch only when a test asks for the presentation.
    std::unique_ptr<RemoteConfig> remoteConfig;
    std::unique_ptr<SubscriptionPresentation> presentation;
    FreshAuth auth;

private:
    bool m_listening = false;
    std::unique_ptr<FreshSubscribeHandler> m_handler;
};

// The handler's signals in the order they came, each as its name, with the
// argument after a colon where it has one.
class SignalLog : public QObject {
public:
    explicit SignalLog(SubscribeHandler *handler)
    {
        const auto record = [this](const char *name) {
            return [this, name] { events.append(QLatin1String(name)); };
        };
        const auto recordText = [this](const char *name) {
            return [this, name](const QString &text) {
                events.append(QLatin1String(name) + u':' + text);
            };
        };
        connect(handler, &SubscribeHandler::isLoadingChanged, this, record("isLoadingChanged"));
        connect(handler, &SubscribeHandler::subscriptionsChanged, this,
            record("subscriptionsChanged"));
        connect(handler, &SubscribeHandler::nodesFetched, this, record("nodesFetched"));
        connect(handler, &SubscribeHandler::connectionValidationSnapshotUpdated, this,
            record("snapshotUpdated"));
        connect(handler, &SubscribeHandler::connectionValidationRefreshFailed, this,
            recordText("refreshFailed"));
        connect(handler, &SubscribeHandler::fetchFailed, this, recordText("fetchFailed"));
        connect(handler, &SubscribeHandler::freeSubscriptionClaimed, this,
            record("claimed"));
        connect(handler, &SubscribeHandler::freeSubscriptionClaimUnavailable, this,
            [this](qlonglong seconds) {
                events.append(QStringLiteral("claimUnavailable:%1").arg(seconds));
            });
        connect(handler, &SubscribeHandler::freeSubscriptionClaimFailed, this,
            recordText("claimFailed"));
        connect(handler, &SubscribeHandler::rememberedSelectionChanged, this,
            record("rememberedSelectionChanged"));
    }

    QStringList take() { return std::exchange(events, {}); }

    QStringList events;
};
