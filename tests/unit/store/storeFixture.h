/*
 * Builds a small test world for the store code: a TLS test panel that holds two accounts, their
 * subscriptions, a plan catalogue, payment methods and a coupon, with the client chain of auth,
 * subscription handler and store handler pointed at it. A test calls setUpProcess once, builds a
 * StoreFixture, checks listening(), and then signs in with signIn() or start() before asking the
 * store for anything. start() also places held subscriptions on the panel and waits until the
 * store has seen the subscription snapshot. StoreSignals turns the store handler's signals into
 * ordered text, so tests can compare sequences. catalogRecords picks the JSON diagnostic records
 * out of log lines.
 */
#pragma once

#include "appLog.h"
#include "appSettings.h"
#include "backend/authHandler.h"
#include "backend/storeHandler.h"
#include "backend/subscribeHandler.h"
#include "directApiTransport.h"
#include "network/remoteConfig.h"
#include "panelAccounts.h"
#include "panelStore.h"
#include "panelSubscriptions.h"
#include "subscription/subscriptionHandler.h"
#include "subscription/subscriptionPresentation.h"
#include "testPanel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// A new start of the client: objects that have read nothing yet.
class FreshAuth : public AuthHandler { };

class FreshSubscribeHandler : public SubscribeHandler {
public:
    // Passes both pointers straight to SubscribeHandler and adds nothing else.
    FreshSubscribeHandler(AuthHandler *auth, SubscriptionPresentation *presentation)
        : SubscribeHandler(auth, presentation)
    {
    }
};

class FreshStore : public StoreHandler {
public:
    // Passes the auth, the subscription handler and the remote config straight to StoreHandler.
    FreshStore(AuthHandler *auth, SubscribeHandler *subscriptions, RemoteConfig *remoteConfig)
        : StoreHandler(auth, subscriptions, remoteConfig)
    {
    }
};

// Ann's account (id 7) on a test panel over TLS that sells two plans
// (1 "VIP" at 15.00 a month with 3 and 12 months cheaper, 3 "VIP Plus" at
// 30.00 with 6 months cheaper) and takes Alipay (2), WeChat Pay (4) and the
// account balance (9). The client starts from an empty settings file.
class StoreFixture {
public:
    static inline const QString kEmail = QStringLiteral("ann@example.com");
    static inline const QString kPassword = QStringLiteral("correct horse battery");
    // Panel ids of the two accounts the constructor creates. Both accounts use kPassword, so
    // signIn() works with either email.
    static constexpr qint64 kAnn = 7;
    static constexpr qint64 kBob = 8;
    static inline const QString kBobEmail = QStringLiteral("bob@example.com");

    // Meant for each test class's initTestCase, before any fixture exists. It sets the application
    // identity and puts the test panel's CA file path in the environment variable that is named
    // here.
    static void setUpProcess()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
    }

    StoreFixture()
    {
        // Each fixture starts without a settings file, so nothing stored by an earlier test
        // carries over. setLanguage at the end writes the only stored values.
        QFile::remove(appSettings().fileName());
        // The handler is a process-wide instance that outlives fixtures, so anything an earlier
        // test left in it is dropped here.
        SubscriptionHandler::instance()->clear();
        // A failed listen does not stop construction. The result is kept so that tests can check
        // listening() and start() can report the panel's error text.
        m_listening = panel.listen();
        // Both accounts get the same password and a balance of 100000.
        for (const auto &[id, email] : {std::pair {kAnn, kEmail}, std::pair {kBob, kBobEmail}}) {
            PanelAccounts::Account account;
            account.id = id;
            account.email = email;
            account.password = kPassword;
            account.balance = 100000;
            accounts.addAccount(account);
        }
        // Prices are in hundredths. The store later shows plan 3's 3000 as 30.0. Each discount
        // pair is a month count and a value below 100, which matches the 3 and 12 months named in
        // the class comment.
        store.addPlan(plan(1, QStringLiteral("VIP"), 1500, {{3, 95}, {12, 80}}));
        store.addPlan(plan(3, QStringLiteral("VIP Plus"), 3000, {{6, 90}}));
        // The name of method 2 is a JSON text that maps language codes to names. The store tests
        // expect this text to stay as the raw name. They also expect the icon to be shown from a
        // bundled resource instead of this URL.
        store.addPaymentMethod(paymentMethod(2,
            QString::fromUtf8(R"({"zh-CN":"支付宝","en-US":"Alipay"})"), QStringLiteral("alipay"),
            QStringLiteral("https://cdn.panel.test/icons/alipay.png?v=2")));
        PanelStore::PaymentMethod wechat =
            paymentMethod(4, QStringLiteral("WeChat Pay"), QStringLiteral("wechat"));
        // Only method 4 carries a fee.
        wechat.feePercent = 1;
        store.addPaymentMethod(wechat);
        // The store does not list a method whose platform is a balance. It only reports through
        // hasBalancePaymentMethod that one exists.
        store.addPaymentMethod(
            paymentMethod(9, QStringLiteral("Balance"), QStringLiteral("Balance")));
        store.addCoupon(QStringLiteral("WELCOME"), 300);
        // Created after listen(), from the origin of the panel that is now listening.
        transport = std::make_unique<DirectApiTransport>(panel.origin());
        // Saved as a chosen preference. The catalogue request still asks for zh-CN, as the load
        // test checks.
        setLanguage(QStringLiteral("en"));
    }

    bool listening() const { return m_listening; }

    // Only the id, name, unit price and discounts are set. Every other plan field keeps its
    // default.
    static PanelStore::Plan plan(qint64 id, const QString &name, double unitPrice,
        const QList<QPair<int, double>> &discounts = {})
    {
        PanelStore::Plan plan;
        plan.id = id;
        plan.name = name;
        plan.unitPrice = unitPrice;
        plan.discounts = discounts;
        return plan;
    }

    static PanelStore::PaymentMethod paymentMethod(
        qint64 id, const QString &name, const QString &platform, const QString &icon = {})
    {
        PanelStore::PaymentMethod method;
        method.id = id;
        method.name = name;
        method.platform = platform;
        method.icon = icon;
        return method;
    }

    // Any of the two emails works, because both accounts share kPassword. The result is the
    // login's own success flag.
    bool signIn(const QString &email = kEmail) { return auth.login(email, kPassword); }

    // Signs in with these subscriptions of Ann's and lets the store see them.
    bool start(const QList<PanelSubscriptions::Subscription> &held = {})
    {
        // Without a listening panel, nothing else in start() could succeed, so the reason is
        // logged and start() stops here.
        if (!m_listening) {
            qWarning("test panel: %s", qPrintable(panel.errorText()));
            return false;
        }
        // The subscriptions are placed on the panel before signing in, so the list that the
        // handler fetches already contains them.
        for (const PanelSubscriptions::Subscription &subscription : held)
            subscriptions.addSubscription(subscription);
        if (!signIn())
            return false;
        return loadSnapshot();
    }

    // The subscription handler fetches the account's list; its snapshot
    // reaches the store.
    bool loadSnapshot()
    {
        // A false result means no fetch was started, so there is nothing to wait for.
        if (!subscribeHandler.fetchNodes())
            return false;
        // Waits up to 10 s for the fetch to end. The snapshot counts as delivered only once the
        // store reports purchase eligibility, so an ended fetch that never reached the store still
        // fails.
        return QTest::qWaitFor([this] { return !subscribeHandler.isLoading(); }, 10000)
            && handler.hasPurchaseEligibility();
    }

    // Ensures the store data and waits for the load to end.
    bool loadStoreData()
    {
        // The spy exists before the call because, with fresh data, ensureStoreData emits
        // storeDataChanged before it returns. done.count() > 0 covers that case, and otherwise the
        // spy waits up to 10 s.
        QSignalSpy done(&handler, &StoreHandler::storeDataChanged);
        if (!handler.ensureStoreData())
            return false;
        return done.count() > 0 || done.wait(10000);
    }

    // With saved set to false, the language is stored as not chosen by the user. The language-name
    // test uses this to check both cases.
    static void setLanguage(const QString &language, bool saved = true)
    {
        QSettings settings = appSettings();
        settings.setValue(QStringLiteral("Language/language"), language);
        settings.setValue(QStringLiteral("Language/languagePreferenceSaved"), saved);
        // Written through at once, so a settings object created later reads the new language.
        settings.sync();
    }

    // The subscription belongs to kAnn, has one node tag and expires 30 days from now. Its token
    // is "token-" followed by the id, so id 5 gets "token-5".
    static PanelSubscriptions::Subscription subscription(
        qint64 id, qint64 planId, const QString &planName = QStringLiteral("VIP"))
    {
        PanelSubscriptions::Subscription subscription;
        subscription.id = id;
        subscription.userId = kAnn;
        subscription.token = QStringLiteral("token-%1").arg(id);
        subscription.planId = planId;
        subscription.planName = planName;
        subscription.nodeTags = {QStringLiteral("HK-VIP-01")};
        subscription.expireTime = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
        return subscription;
    }

    // The catalogue answer with this data object.
    static QJsonObject catalogAnswer(const QJsonObject &data)
    {
        // The envelope wraps data with code 200 and "success", which is how the panel answers a
        // catalogue request.
        return {{QStringLiteral("code"), 200}, {QStringLiteral("msg"), QStringLiteral("success")},
            {QStringLiteral("data"), data}};
    }

    // Members are built in declaration order, and every member below takes pointers only to
    // members declared above it. Reordering them would hand out pointers to objects not yet built.
    // Destruction runs in reverse, so the store handler goes before everything it points to.
    TestPanel panel;
    PanelAccounts accounts {&panel};
    PanelSubscriptions subscriptions {&panel, &accounts};
    PanelStore store {&panel, &accounts, &subscriptions};
    std::unique_ptr<DirectApiTransport> transport;
    // Never fetches: nothing here asks it to refresh.
    RemoteConfig remoteConfig;
    SubscriptionPresentation presentation {&remoteConfig};
    FreshAuth auth;
    FreshSubscribeHandler subscribeHandler {&auth, &presentation};
    // The store sees the same auth and subscription handler that the fixture drives. Sign-in,
    // sign-out and snapshots therefore reach it.
    FreshStore handler {&auth, &subscribeHandler, &remoteConfig};

private:
    // Set only by the constructor, from panel.listen().
    bool m_listening = false;
};

// The store's signals in the order they came, each as its name, with its
// arguments after colons.
class StoreSignals : public QObject {
public:
    // Every connection uses this object as context, so recording stops when it is destroyed.
    // Events keep the order in which the signals arrived.
    explicit StoreSignals(StoreHandler *store)
    {
        // The name is a string literal, so the pointer that each lambda keeps stays valid for the
        // whole run.
        const auto record = [this](const char *name) {
            return [this, name] { events.append(QLatin1String(name)); };
        };
        // For signals with one text argument. orderCreated with "A1" is recorded as
        // "orderCreated:A1".
        const auto recordText = [this](const char *name) {
            return [this, name](
                       const QString &text) { events.append(QLatin1String(name) + u':' + text); };
        };
        connect(store, &StoreHandler::isLoadingChanged, this, record("isLoadingChanged"));
        connect(store, &StoreHandler::siteConfigChanged, this, record("siteConfigChanged"));
        connect(store, &StoreHandler::subscriptionsChanged, this, record("subscriptionsChanged"));
        connect(store, &StoreHandler::paymentMethodsChanged, this, record("paymentMethodsChanged"));
        connect(store, &StoreHandler::storeDataChanged, this, record("storeDataChanged"));
        connect(store, &StoreHandler::preOrderChanged, this, record("preOrderChanged"));
        connect(store, &StoreHandler::purchaseEligibilityChanged, this,
            record("purchaseEligibilityChanged"));
        connect(store, &StoreHandler::orderCreated, this, recordText("orderCreated"));
        // All five texts are joined with colons. Empty arguments still leave their colon, so the
        // position of each field stays fixed.
        connect(store, &StoreHandler::checkoutReady, this,
            [this](const QString &checkoutUrl, const QString &type, const QString &payUrl,
                const QString &qrCode, const QString &urlScheme) {
                events.append(QStringList {
                    QStringLiteral("checkoutReady"), checkoutUrl, type, payUrl, qrCode, urlScheme}
                                  .join(u':'));
            });
        connect(store, &StoreHandler::balanceCheckoutCompleted, this,
            recordText("balanceCheckoutCompleted"));
        // The status is appended as a number. Order "A1" with status 2 gives
        // "orderStatusUpdated:A1:2".
        connect(store, &StoreHandler::orderStatusUpdated, this,
            [this](const QString &orderNo, int status) {
                events.append(QStringLiteral("orderStatusUpdated:%1:%2").arg(orderNo).arg(status));
            });
        connect(store, &StoreHandler::orderStatusFailed, this,
            [this](const QString &orderNo, const QString &error) {
                events.append(QStringLiteral("orderStatusFailed:%1:%2").arg(orderNo, error));
            });
        connect(store, &StoreHandler::operationFailed, this, recordText("operationFailed"));
    }

    // Hands over everything recorded so far and starts a new, empty record. A test can then check
    // only the signals of its next step.
    QStringList take() { return std::exchange(events, {}); }
    // The events that are not in `ignored`, in order.
    QStringList without(const QStringList &ignored) const
    {
        // Leaves events untouched, unlike take(). Any event equal to one of the ignored texts is
        // dropped, duplicates included.
        QStringList kept;
        for (const QString &event : events) {
            if (!ignored.contains(event))
                kept.append(event);
        }
        return kept;
    }

    QStringList events;
};

// The catalogue's diagnostic records among the log lines.
inline QList<QJsonObject> catalogRecords(const QStringList &lines)
{
    // Only lines with this exact prefix are considered.
    static const QString tag = QStringLiteral("[Store][Catalog]: ");
    QList<QJsonObject> records;
    for (const QString &line : lines) {
        if (!line.startsWith(tag))
            continue;
        // A tagged line that is plain text is skipped. An example is "rejected incomplete catalog;
        // retained previous plans": it is not a JSON object, so it adds no record.
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(tag.size()).toUtf8());
        if (document.isObject())
            records.append(document.object());
    }
    return records;
}
