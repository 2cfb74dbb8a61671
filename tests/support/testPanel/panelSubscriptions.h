#pragma once

// The subscription side of the test panel: the account's subscription list,
// the subscription documents at /api/subscribe?token=..., the free-plan
// claim and the plan presentation document, with the bodies and answer codes
// of the real panel. Tokens are checked by PanelAccounts.
//
//     TestPanel panel;
//     panel.listen();
//     PanelAccounts accounts(&panel);
//     PanelSubscriptions subscriptions(&panel, &accounts);
//     subscriptions.addSubscription({.id = 11, .userId = 7, .token = "tok-11",
//         .planName = "VIP", .nodeTags = {"HK-VIP-01", "JP-01"}});
//     ... the client lists the account's subscriptions and downloads their documents ...
//     QCOMPARE(subscriptions.listCount(), 1);
//
// A subscription document is the Base64 text of the subscription's share
// links; of the default links (setDefaultLinks()) for one without links of
// its own, such as one the store adds after a purchase; or, without either,
// of one shadowsocks link per node tag (the servers are documentation
// addresses that are never contacted). The
// free-plan claim grants a free subscription (freePlan()) once per account
// and then answers with the waiting time.
//
// Like the real panel, each list item carries the plan record itself: when a
// PanelStore sells the plan, the item's plan is that catalogue entry with its
// prices, discount tiers and update time. Only a plan the store does not know
// is written from the subscription's own planName and replacement.
//
// Scenario files (see testPanel.h) may carry "subscriptions": [{"id",
// "userId", "token", "planName", "planId", "status", "expireTime", "traffic",
// "download", "upload", "replacement", "tryOut", "nodeTags", "links"}],
// "defaultLinks": [share links],
// "freePlan": {"planName", "planId", "nodeTags", "links"} (what the claim
// grants) and "presentation" (the plan presentation document, served at
// /plans.json).

#include "testPanel.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class PanelAccounts;

class PanelSubscriptions : public QObject {
    Q_OBJECT

public:
    struct Subscription {
        qint64 id = 0;
        qint64 userId = 0;
        QString token;
        QString planName = QStringLiteral("VIP");
        qint64 planId = 1;
        qint64 status = 1;
        qint64 expireTime = 0; // panel time; 0 never expires
        qint64 traffic = 0; // bytes; 0 unlimited
        qint64 download = 0;
        qint64 upload = 0;
        qint64 replacement = 0; // price of a traffic reset, hundredths
        bool tryOut = false;
        qint64 orderId = 0;
        qint64 createdAt = 1700000000;
        QStringList nodeTags;
        // The share links of its document; none: generated from nodeTags.
        QStringList links;
    };

    static inline const QByteArray kListPath = "/v1/public/user/subscribe";
    static inline const QByteArray kDocumentPath = "/api/subscribe";
    static inline const QByteArray kClaimPath = "/v1/public/subscribe/claim_free";
    static inline const QByteArray kPresentationPath = "/plans.json";
    // Seconds between two free claims of one account.
    static constexpr qint64 kClaimCooldownSeconds = 120;

    // Serves the subscription routes of `panel` from now on.
    PanelSubscriptions(TestPanel *panel, PanelAccounts *accounts, QObject *parent = nullptr);

    void addSubscription(const Subscription &subscription);
    // Replaces the subscription with the same id.
    void updateSubscription(const Subscription &subscription);
    void removeSubscriptions();
    QList<Subscription> subscriptions() const { return m_subscriptions; }

    // The next list requests get these answers, in order, before the list
    // is served again.
    void refuseListRequests(const QList<PanelResponse> &answers);
    // The document of one token gets this answer instead.
    void setDocumentResponse(const QString &token, const PanelResponse &response);
    // Every document answer waits this long.
    void setDocumentDelayMs(int delayMs) { m_documentDelayMs = delayMs; }
    void setPresentation(const QJsonObject &document) { m_presentation = document; }
    void setDefaultLinks(const QStringList &links) { m_defaultLinks = links; }
    // What a free claim grants (id, user and token are the claim's own):
    // plan "Free" (id 2) with the routes HK-FREE-01 and JP-FREE-01 unless
    // set otherwise.
    void setFreePlan(const Subscription &plan) { m_freePlan = plan; }
    Subscription freePlan() const { return m_freePlan; }

    // The panel's record of a plan by id, or an empty object for a plan it
    // does not sell; PanelStore installs its catalogue here.
    using PlanSource = std::function<QJsonObject(qint64 planId)>;
    void setPlanSource(PlanSource source) { m_planSource = std::move(source); }

    // The list item of a subscription as the panel writes it.
    QJsonObject listItem(const Subscription &subscription) const;
    // Base64 text of one shadowsocks link per tag.
    static QByteArray documentFor(const QStringList &nodeTags);
    // The document of a subscription as served (see above).
    QByteArray documentOf(const Subscription &subscription) const;

    bool loadScenario(const QJsonObject &scenario, QString *error = nullptr);

    int listCount() const;
    int documentCount() const;
    int claimCount() const;

private:
    PanelResponse list(const PanelRequest &request);
    PanelResponse document(const PanelRequest &request);
    PanelResponse claim(const PanelRequest &request);

    TestPanel *m_panel;
    PanelAccounts *m_accounts;
    QList<Subscription> m_subscriptions;
    QList<PanelResponse> m_listRefusals;
    QHash<QString, PanelResponse> m_documentResponses;
    QHash<qint64, qint64> m_claimedAt; // user id -> seconds since the epoch
    QJsonObject m_presentation;
    Subscription m_freePlan;
    QStringList m_defaultLinks;
    PlanSource m_planSource;
    int m_documentDelayMs = 0;
    qint64 m_nextClaimedId = 90000;
};
