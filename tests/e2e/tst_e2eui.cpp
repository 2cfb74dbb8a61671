// The whole client as a person uses it: the real client executable with its
// window on a private X server, against the local demo provider (the test
// panel and three sing-box peers). The test finds items by objectName
// through the test build's window probe, acts only through pointer and keyboard
// input of the X server, and checks both what the window shows and what the
// back end did (the panel's request records, the settings files, the
// traffic through the proxy and which peer carried it, the link handed to
// the desktop).
//
// The journey: register a new account with the e-mail code the panel sends,
// sign out, reset its password with another code, sign in with the new
// password, see the subscription, pick a route (which connects),
// load a page through the local proxy, switch route while connected and load
// it again, disconnect and connect again with the power button, disconnect,
// buy a plan in the store up to its payment page, see the rewards, read the
// announcements, visit the official site and the support page, change
// language and theme, upload the logs, sign out. Then a second new account
// claims the free plan and connects over its route, signs out, and the
// window is resized; the first account signs in again, connects, and the
// client is ended with SIGTERM. A second run does it in TUN mode, as root
// in a network namespace of its own, fetches a page with a plain curl
// through the tunnel, and ends the client with SIGHUP.
#include "e2eFileContent.h"
#include "e2eHttp.h"
#include "e2eSupport.h"
#include "e2eWindow.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QUrlQuery>

#include <csignal>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kNewEmail = u"newcomer@example.com"_s;
const QString kNewPassword = u"Newcomer2024"_s;
const QString kResetPassword = u"Renewed2025"_s;
// A second newcomer, without a plan until it claims the free one.
const QString kFreeEmail = u"trial@example.com"_s;
// The panel gives a registered account the next id after the demo
// account's (7); the scenario holds a subscription for it.
constexpr int kNewAccountId = 8;
constexpr qint64 kPageBytes = 1024 * 1024 + 3;
constexpr int kConnectMs = 60000;

// How the route picker shows a demo route: its country (the code before the
// node tag's first hyphen) as a row, with its flag, under the tab of its
// route group.
struct RouteLook {
    QString row;
    QString group;
    QString country;
    // The group's name in the status line, as a translation key.
    QString groupKey;
};

RouteLook lookOf(const QString &tag)
{
    static const QHash<QString, RouteLook> looks = {
        {u"JP-VIP-01"_s, {u"nodePickerRow-JP::vip"_s, u"vip"_s, u"Japan"_s, u"vip_premium_route"_s}},
        {u"US-01"_s,
            {u"nodePickerRow-US::standard"_s, u"standard"_s, u"United States"_s, u"vip_standard_route"_s}},
        {u"SG-VIP-01"_s, {u"nodePickerRow-SG::vip"_s, u"vip"_s, u"Singapore"_s, u"vip_premium_route"_s}},
    };
    return looks.value(tag);
}

// Stops the journey at the first failed step: later steps would only
// report the same fault again.
#define STEP(call)                                                                                 \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
        keepAScreenshot(#call);                                                                    \
    } while (false)

// A failed look at the window names what was expected, what was there, and
// where the window's screenshot went.
#define CHECK_UI(condition, what)                                                                  \
    do {                                                                                           \
        if (!(condition))                                                                          \
            QFAIL(qPrintable(ui().failure(QStringLiteral(what))));                             \
    } while (false)

} // namespace

class TestE2eUi : public QObject {
    Q_OBJECT

    VirtualDisplay m_display;
    DemoProvider m_provider;
    ClientWindow m_client;
    // The window the steps act on: the journey's, or the TUN-mode run's.
    ClientWindow *m_active = &m_client;
    PanelProcess *m_panel = &m_provider.panel();
    QTemporaryDir m_home;
    QString m_verificationCode;
    int m_screenshots = 0;

    // The routes of the run's subscription, in document order.
    QStringList m_routes = DemoProvider::routeNames();
    // The TUN-mode run's namespaces; null in local-proxy mode.
    const NetworkNamespaces *m_tunnel = nullptr;
    // What the stand-in for the desktop's opener writes: one link a line.
    QString m_openedLinks;
    // The package id the running client was started with (its instance
    // socket's name holds it).
    QString m_packageId;

    ClientWindow &ui() { return *m_active; }

    // With KORVANTA_E2E_SCREENSHOTS naming a folder, the window after each
    // step goes there, numbered in order, for a person to look through.
    void keepAScreenshot(const char *step)
    {
        const QString folder = qEnvironmentVariable("KORVANTA_E2E_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        QString name = QString::fromLatin1(step).section(u'(', 0, 0);
        name = u"%1-%2-%3.png"_s.arg(QString::fromLatin1(QTest::currentTestFunction()))
                   .arg(++m_screenshots, 2, 10, QLatin1Char('0'))
                   .arg(name);
        QDir().mkpath(folder);
        ui().screenshot(QDir(folder).absoluteFilePath(name));
    }

    QString settingsDirectory() const { return m_home.filePath(u"config/korvanta"_s); }

    // The panel's record of requests to a path, e.g. "POST /v1/auth/login",
    // with any query.
    int panelRequests(const QString &methodAndPath)
    {
        const QString log = QString::fromUtf8(m_panel->requestLog());
        const QRegularExpression request(QRegularExpression::escape(methodAndPath) + u"(\\?\\S*)? \\("_s);
        int count = 0;
        for (QRegularExpressionMatchIterator at = request.globalMatch(log); at.hasNext(); at.next())
            ++count;
        return count;
    }

    // The connect page covers the window while it loads the account's
    // subscriptions; a person waits for it before reaching for the menu.
    void waitForTheConnectPage()
    {
        CHECK_UI(ui().waitProperty(u"subscriptionsLoadingOverlay"_s, u"active"_s, false),
            "the connect page has loaded");
    }

    // The port the window names for the local proxy (on the settings page,
    // which the window keeps when another section shows); 0 when none.
    quint16 localProxyPort()
    {
        const QString text = ui().find(u"tunnelOption_off/optionDescription"_s).value(u"text"_s).toString();
        const QRegularExpressionMatch port = QRegularExpression(u"127\\.0\\.0\\.1:(\\d+)"_s).match(text);
        return port.hasMatch() ? quint16(port.captured(1).toUInt()) : 0;
    }

    // Connections the peer of a demo route carried to the file server.
    int carried(int peer)
    {
        return int(m_provider.peer(peer).log().count(
            "inbound connection to localhost:" + QByteArray::number(m_provider.filePort())));
    }

    QString connectedText(const QString &route)
    {
        return ui().text(u"connected_status_with_route"_s).arg(ui().text(lookOf(route).groupKey));
    }

    bool tunnelUp()
    {
        const QString device = m_tunnel->clientRouteDevice(m_tunnel->serverPublicAddress());
        return !device.isEmpty() && m_tunnel->clientTunDevices().contains(device + u':');
    }

    // The side menu slides out over the whole window; until it is gone its
    // content still takes the clicks meant for the page beneath.
    void waitForTheMenuToClose()
    {
        CHECK_UI(ui().waitHidden(u"menuFlickable"_s), "the menu closes");
    }

    // Opens a section of the client through the side menu.
    void openSection(const QString &menuButton, int section)
    {
        waitForTheConnectPage();
        CHECK_UI(ui().click(u"menuButton"_s), "the menu button");
        CHECK_UI(ui().click(u"menuPage/"_s + menuButton, u"menuFlickable"_s), "the menu entry");
        CHECK_UI(ui().waitShown(u"headerTitle_%1"_s.arg(section)), "the section's title");
        STEP(waitForTheMenuToClose());
    }

    // Steps ---------------------------------------------------------------

    void registerNewAccount(const QString &email)
    {
        CHECK_UI(ui().waitShown(u"loginView/loginButton"_s, 60000), "the login page at start");
        // The start-up cover takes every click until the start is done.
        CHECK_UI(ui().waitProperty(u"startupLoadingOverlay"_s, u"active"_s, false), "the start");
        const int codesBefore = panelRequests(u"POST /v1/common/send_code"_s);
        const int registrationsBefore = panelRequests(u"POST /v1/auth/register"_s);
        CHECK_UI(ui().click(u"loginView/registerLinkButton"_s, u"loginScroll"_s), "register link");
        const QString scroll = u"registerScroll"_s;
        CHECK_UI(ui().typeInto(u"registerView/emailField"_s, email, scroll), "e-mail");
        CHECK_UI(ui().click(u"registerView/sendCodeButton"_s, scroll), "send the code");
        CHECK_UI(ui().waitShown(u"registerView/codeField"_s), "the code step");
        QTRY_COMPARE(panelRequests(u"POST /v1/common/send_code"_s), codesBefore + 1);
        CHECK_UI(ui().typeInto(u"registerView/codeField"_s, m_verificationCode, scroll), "code");
        CHECK_UI(ui().click(u"registerView/verifyButton"_s, scroll), "verify");
        const QString form = u"registerView/newPasswordStep/"_s;
        CHECK_UI(ui().typeInto(form + u"passwordField"_s, kNewPassword, scroll), "password");
        CHECK_UI(ui().typeInto(form + u"confirmPasswordField"_s, kNewPassword, scroll),
            "password again");
        CHECK_UI(ui().click(u"registerView/createButton"_s, scroll), "create the account");
        // Registered and signed in: the connect section shows.
        CHECK_UI(ui().waitShown(u"headerTitle_0"_s), "signed in after registering");
        QTRY_COMPARE(panelRequests(u"POST /v1/auth/register"_s), registrationsBefore + 1);
    }

    // From the login page: "Forgot password", the e-mail code the panel
    // sends, a new password, and back to the login page.
    void resetPassword(const QString &email, const QString &password)
    {
        const int codesBefore = panelRequests(u"POST /v1/common/send_code"_s);
        CHECK_UI(ui().click(u"loginView/forgotPasswordArea"_s, u"loginScroll"_s),
            "forgot password");
        const QString view = u"resetPasswordView/"_s;
        const QString scroll = u"resetScroll"_s;
        CHECK_UI(ui().typeInto(view + u"emailField"_s, email, scroll), "e-mail");
        CHECK_UI(ui().click(view + u"sendCodeButton"_s, scroll), "send the code");
        CHECK_UI(ui().waitShown(view + u"codeField"_s), "the code step");
        QTRY_COMPARE(panelRequests(u"POST /v1/common/send_code"_s), codesBefore + 1);
        CHECK_UI(ui().typeInto(view + u"codeField"_s, m_verificationCode, scroll), "code");
        CHECK_UI(ui().click(view + u"verifyButton"_s, scroll), "verify");
        const QString form = view + u"newPasswordStep/"_s;
        CHECK_UI(ui().typeInto(form + u"passwordField"_s, password, scroll), "new password");
        CHECK_UI(ui().typeInto(form + u"confirmPasswordField"_s, password, scroll),
            "new password again");
        CHECK_UI(ui().click(form + u"resetButton"_s, scroll), "reset the password");
        CHECK_UI(ui().waitShown(view + u"successText"_s), "the reset's success");
        QTRY_COMPARE(panelRequests(u"POST /v1/auth/reset"_s), 1);
        CHECK_UI(ui().click(view + u"loginLinkButton"_s, scroll), "back to the login page");
        CHECK_UI(ui().waitShown(u"loginView/loginButton"_s), "the login page");
    }

    void signOut(const QString &email)
    {
        waitForTheConnectPage();
        CHECK_UI(ui().click(u"menuButton"_s), "the menu button");
        CHECK_UI(ui().waitText(u"menuPage/profileTitle"_s, email), "the signed-in account");
        CHECK_UI(ui().click(u"menuPage/logoutButton"_s, u"menuFlickable"_s), "sign out");
        CHECK_UI(ui().waitShown(u"loginView/loginButton"_s), "the login page after signing out");
        // Signing out closes the menu; its slide must end before it opens again.
        STEP(waitForTheMenuToClose());
        CHECK_UI(ui().click(u"menuButton"_s), "the menu button");
        CHECK_UI(ui().waitText(u"menuPage/profileTitle"_s, ui().text(u"please_login"_s)),
            "the menu without an account");
        CHECK_UI(ui().click(u"menuPage/closeButton"_s), "close the menu");
        STEP(waitForTheMenuToClose());
    }

    void signIn(const QString &email, const QString &password)
    {
        const int before = panelRequests(u"POST /v1/auth/login"_s);
        const QString scroll = u"loginScroll"_s;
        CHECK_UI(ui().typeInto(u"loginView/emailField"_s, email, scroll), "e-mail");
        CHECK_UI(ui().typeInto(u"loginView/passwordField"_s, password, scroll), "password");
        CHECK_UI(ui().click(u"loginView/loginButton"_s, scroll), "log in");
        CHECK_UI(ui().waitShown(u"headerTitle_0"_s), "signed in");
        QTRY_COMPARE(panelRequests(u"POST /v1/auth/login"_s), before + 1);
    }

    // The subscription card shows the plan, that nothing is picked yet (the
    // client routes automatically) and that it is not connected.
    void seeTheSubscription()
    {
        waitForTheConnectPage();
        const QString card = u"subscriptionCard/"_s;
        CHECK_UI(ui().waitText(card + u"subscriptionPlanBadgeLabel"_s, ui().text(u"subscription_tier_vip"_s)),
            "the plan on the card");
        CHECK_UI(ui().waitText(card + u"nodeSelectorLabel"_s, ui().text(u"auto_route"_s)),
            "automatic routing before a pick");
        CHECK_UI(ui().waitText(card + u"powerStatusText"_s, ui().text(u"tap_connect"_s)), "not connected");
        QTRY_VERIFY(panelRequests(u"GET /api/subscribe"_s) > 0);
    }

    // The settings page shows the way of capturing traffic that the run
    // chose, and the local proxy's address; then back to the connect page.
    void lookAtTheTrafficMode()
    {
        STEP(openSection(u"settingsButton"_s, 4));
        CHECK_UI(ui().waitProperty(m_tunnel ? u"tunnelOption_on"_s : u"tunnelOption_off"_s,
                     u"selected"_s, true),
            "the run's traffic mode");
        QVERIFY2(localProxyPort() != 0, "the settings page names no local proxy port");
        STEP(openSection(u"connectButton"_s, 0));
    }

    void openRoutePicker()
    {
        CHECK_UI(ui().click(u"subscriptionCard/nodeSelectorArea"_s), "the route selector");
        CHECK_UI(ui().waitShown(u"nodePickerTitle"_s), "the route picker");
    }

    // Takes a route in the open picker; the picker closes and the card names
    // the route's country.
    void takeRoute(const QString &route)
    {
        const RouteLook look = lookOf(route);
        CHECK_UI(ui().click(u"routeGroupTab-"_s + look.group), "the tab of the route's group");
        CHECK_UI(ui().click(look.row, u"routeCountryList"_s), "the route");
        CHECK_UI(ui().waitHidden(u"nodePickerTitle"_s), "the picker closes");
        CHECK_UI(ui().waitText(u"subscriptionCard/nodeSelectorLabel"_s, look.country),
            "the route's country on the card");
    }

    // The picker lists every route of the subscription, each as its country
    // with its flag under its group's tab, and takes `route`. Taken while
    // disconnected, a route connects at once (see connect()).
    void pickRoute(const QString &route)
    {
        STEP(openRoutePicker());
        for (const QString &tag : std::as_const(m_routes)) {
            const RouteLook look = lookOf(tag);
            QVERIFY2(!look.row.isEmpty(), qPrintable(u"no look for the route "_s + tag));
            CHECK_UI(ui().click(u"routeGroupTab-"_s + look.group), "the tab of a route's group");
            CHECK_UI(ui().waitText(look.row + u"/nodeName"_s, look.country), "a route's country");
            CHECK_UI(ui().waitShown(look.row + u"/nodeFlag"_s), "a route's flag");
        }
        STEP(takeRoute(route));
    }

    enum class Start { PowerButton, RoutePick };

    // Connected over `route`: by the power button, or by a route pick that
    // already started the connection. The window says so and the back end is
    // up: the local proxy port answers, or in TUN mode the route to the
    // server goes through a TUN device.
    void connect(const QString &route, Start start)
    {
        const QString status = u"subscriptionCard/powerStatusText"_s;
        if (start == Start::PowerButton) {
            CHECK_UI(ui().waitText(status, ui().text(u"tap_connect"_s)), "ready to connect");
            CHECK_UI(ui().click(u"subscriptionCard/powerButton"_s), "the power button");
        }
        CHECK_UI(ui().waitText(status, connectedText(route), kConnectMs), "connected over the route");
        if (m_tunnel) {
            QTRY_VERIFY_WITH_TIMEOUT(tunnelUp(), 10000);
            return;
        }
        const quint16 port = localProxyPort();
        QVERIFY2(port > 0, "the window names no local proxy port");
        QVERIFY(acceptsConnections(port));
    }

    // A page loaded through the local proxy port arrives whole, and only the
    // chosen route's peer carried it.
    void loadPageThroughProxy(const QString &route)
    {
        const int peer = int(m_routes.indexOf(route));
        QVERIFY(peer >= 0);
        QList<int> before;
        for (int i = 0; i < m_routes.size(); ++i)
            before << carried(i);
        QString failure;
        QVERIFY2(downloadThroughProxy(localProxyPort(), u"localhost"_s, m_provider.filePort(), kPageBytes,
                     &failure),
            qPrintable(route + u": "_s + failure));
        QTRY_COMPARE_WITH_TIMEOUT(carried(peer), before.at(peer) + 1, 10000);
        for (int i = 0; i < m_routes.size(); ++i) {
            if (i != peer)
                QCOMPARE(carried(i), before.at(i));
        }
    }

    // Another route taken while connected: the connection stays and now
    // runs over that route.
    void switchRouteWhileConnected(const QString &route)
    {
        STEP(openRoutePicker());
        STEP(takeRoute(route));
        CHECK_UI(ui().waitText(u"subscriptionCard/powerStatusText"_s, connectedText(route), kConnectMs),
            "connected over the new route");
    }

    // The power button disconnects; the back end is down again.
    void disconnect()
    {
        const quint16 port = m_tunnel ? 0 : localProxyPort();
        const QList<qint64> processes = processTree(ui().pid());
        CHECK_UI(ui().click(u"subscriptionCard/powerButton"_s), "the power button");
        CHECK_UI(ui().waitText(u"subscriptionCard/powerStatusText"_s, ui().text(u"tap_connect"_s), kConnectMs),
            "disconnected");
        if (m_tunnel)
            QTRY_VERIFY_WITH_TIMEOUT(m_tunnel->clientTunDevices().isEmpty(), 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(portLetGo(port, processes), 10000);
    }

    // The single-instance socket of this run's client (in the temporary
    // folder, named after the package id and the user).
    QString instanceSocket() const
    {
        return QDir::temp().filePath(u"%1-single-instance-%2"_s.arg(m_packageId).arg(getuid()));
    }

    // Signed in again: connected over `route` by taking it in the picker.
    void connectAgainAfterSignIn(const QString &route)
    {
        waitForTheConnectPage();
        CHECK_UI(ui().waitText(u"subscriptionCard/powerStatusText"_s, ui().text(u"tap_connect"_s)),
            "ready to connect");
        STEP(openRoutePicker());
        // (The card names the route's country in the window's language,
        // which the journey changed.)
        CHECK_UI(ui().click(u"routeGroupTab-"_s + lookOf(route).group), "the tab of the route's group");
        CHECK_UI(ui().click(lookOf(route).row, u"routeCountryList"_s), "the route");
        CHECK_UI(ui().waitHidden(u"nodePickerTitle"_s), "the picker closes");
        STEP(connect(route, Start::RoutePick));
    }

    // SIGTERM, or the session's SIGHUP, while connected ends the client the
    // way the tray's exit entry does: the connection goes down first, then
    // the client returns from main and removes its instance socket.
    void quitBySignal(int signal)
    {
        const qint64 pid = ui().pid();
        const quint16 port = m_tunnel ? 0 : localProxyPort();
        const QList<qint64> processes = processTree(pid);
        const QString socket = instanceSocket();
        QVERIFY2(QFile::exists(socket), qPrintable(u"no instance socket "_s + socket));
        QCOMPARE(::kill(pid_t(pid), signal), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!ui().running(), 30000);
        QVERIFY2(ui().exitedNormally(), "the signal killed the client");
        QCOMPARE(ui().exitCode(), 0);
        QVERIFY2(!QFile::exists(socket), qPrintable(socket + u" is left behind"_s));
        if (m_tunnel) {
            QCOMPARE(m_tunnel->clientTunDevices(), QString());
            QVERIFY(!tunnelUp());
        } else {
            QVERIFY(portLetGo(port, processes));
        }
    }

    QString openedLinks()
    {
        QFile file(m_openedLinks);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

    // The store offers the plan the account holds (an owner of a running
    // plan renews it) in its three lengths; three months of it, after the
    // no-refund terms and with the first payment method, reach the panel's
    // payment page, which the client hands to the desktop. Paying there, as
    // the browser would, completes the order in the window.
    void openStoreAndReachPaymentLink()
    {
        STEP(openSection(u"storeButton"_s, 1));
        CHECK_UI(ui().waitProperty(u"storeLoadingOverlay"_s, u"active"_s, false, 60000), "the store loads");
        const auto listed = [](const QJsonObject &item) {
            return item.value(u"found"_s).toInt() > 0 && item.value(u"visible"_s).toBool();
        };
        for (const int months : {1, 3, 12})
            CHECK_UI(ui().waitUntil(u"storePlanOption-1-%1/storePlanOptionPrice"_s.arg(months), listed),
                "a length of the plan held");
        QVERIFY(!listed(ui().find(u"storePlanOption-3-1"_s)));
        QTRY_VERIFY(panelRequests(u"GET /v1/public/subscribe/list"_s) > 0);

        CHECK_UI(ui().click(u"storePlanOption-1-3"_s, u"storeScroll"_s), "three months");
        CHECK_UI(ui().click(u"noRefundUnderstandButton"_s), "accept the no-refund terms");
        CHECK_UI(ui().waitText(u"purchaseDrawer/paymentButton-0/paymentName"_s, u"Alipay"_s),
            "the payment methods");
        QTRY_VERIFY(panelRequests(u"POST /v1/public/order/pre"_s) > 0);
        CHECK_UI(ui().click(u"purchaseDrawer/submitButton"_s), "buy");

        QTRY_VERIFY_WITH_TIMEOUT(!openedLinks().isEmpty(), 30000);
        const QStringList links = openedLinks().split(u'\n');
        QCOMPARE(links.size(), 1);
        const QUrl link(links.first());
        QCOMPARE(link.scheme(), u"https"_s);
        QCOMPARE(u"%1:%2"_s.arg(link.host()).arg(link.port()), m_panel->hostPort());
        QCOMPARE(link.path(), u"/pay"_s);
        const QString order = QUrlQuery(link).queryItemValue(u"order_no"_s);
        QVERIFY2(!order.isEmpty(), qPrintable(link.toString()));
        // The panel holds that order, and the window follows it.
        QTRY_COMPARE(panelRequests(u"POST /v1/public/order/renewal"_s)
                + panelRequests(u"POST /v1/public/order/purchase"_s),
            1);
        QTRY_COMPARE(panelRequests(u"POST /v1/public/portal/order/checkout"_s), 1);
        CHECK_UI(ui().waitText(u"paymentOrderNumber"_s, order), "the order on the payment cover");
        const QRegularExpression followed(u"GET /v1/public/order/detail\\?(\\S*&)?order_no="_s
            + QRegularExpression::escape(order) + u"[& ]"_s);
        QTRY_VERIFY(followed.match(QString::fromUtf8(m_panel->requestLog())).hasMatch());

        QByteArray page;
        QCOMPARE(runProgram({u"curl"_s, u"-sS"_s, u"--cacert"_s, m_panel->caFile(), link.toString()}, &page), 0);
        QVERIFY2(page.contains("Payment received"), page.constData());
        CHECK_UI(ui().waitText(u"paymentOverlayTitle"_s, ui().text(u"payment_success_title"_s), 60000),
            "the payment seen");
        CHECK_UI(ui().click(u"paymentOkButton"_s), "back to the store");
        CHECK_UI(ui().waitHidden(u"paymentOverlay"_s), "the payment cover closes");
    }

    // TUN mode: with the client connected through the TUN device, a plain
    // curl in the client's namespace reaches `url` (a /bytes/<size> page of
    // the file server) through the tunnel, and the peer logs the connection.
    void curlThroughTheTunnel(const NetworkNamespaces &namespaces, SingBoxPeer &peer, const QString &url)
    {
        QVERIFY(tunnelUp());
        const QUrl page(url);
        const qint64 size = page.path().section(u'/', -1).toLongLong();
        QByteArray body;
        QCOMPARE(namespaces.runInClient({u"curl"_s, u"-sS"_s, u"--max-time"_s, u"60"_s, url}, &body), 0);
        QVERIFY2(body == e2eFileContent(0, size), qPrintable(u"%1 bytes arrived"_s.arg(body.size())));
        QTRY_VERIFY_WITH_TIMEOUT(
            peer.log().contains("inbound connection to " + u"%1:%2"_s.arg(page.host()).arg(page.port()).toUtf8()),
            10000);
    }

    // The rewards page shows the account's invite code (the panel's
    // KV<id>), its points and what they buy.
    void seeTheRewards()
    {
        STEP(openSection(u"rewardButton"_s, 3));
        CHECK_UI(ui().waitText(u"inviteCodeText"_s, u"KV%1"_s.arg(kNewAccountId, 4, 10, QLatin1Char('0'))),
            "the invite code");
        CHECK_UI(ui().waitText(u"pointsBalanceText"_s, u"0.00"_s), "the points");
        // A month of VIP, at its price of 15.
        CHECK_UI(ui().waitUntil(u"redeemOptionList/optionButton/optionCost"_s,
                     [](const QJsonObject &item) { return item.value(u"text"_s).toString().startsWith(u"15"_s); }),
            "the plan the points buy");
    }

    // The announcements page lists the panel's two announcements; the first,
    // with its formatting and its link, opens in the announcement dialog.
    void readTheAnnouncements()
    {
        STEP(openSection(u"announcementButton"_s, 5));
        CHECK_UI(ui().waitText(u"announcementRow_0/rowTitle"_s, u"Welcome to the demo provider"_s),
            "the pinned announcement");
        CHECK_UI(ui().waitText(u"announcementRow_1/rowTitle"_s, u"Maintenance of the Singapore route"_s),
            "the second announcement");
        QTRY_VERIFY(panelRequests(u"GET /v1/public/announcement/list"_s) > 0);
        CHECK_UI(ui().click(u"announcementRow_0/rowArea"_s, u"announcementScroll"_s), "the first one");
        CHECK_UI(ui().waitShown(u"announcementDialog"_s), "the announcement dialog");
        CHECK_UI(ui().waitUntil(u"announcementText"_s,
                     [this](const QJsonObject &item) {
                         const QString text = item.value(u"text"_s).toString();
                         return text.contains(u"<b>this machine</b>"_s)
                             && text.contains(u"href=\"https://%1/\""_s.arg(m_panel->hostPort()));
                     }),
            "the announcement with its formatting and link");
        keepAScreenshot("announcementDialog");
        CHECK_UI(ui().pressKeys(u"Escape"_s), "close the announcement");
        CHECK_UI(ui().waitHidden(u"announcementDialog"_s), "the announcement closes");
    }

    // The official site page names the running version, which the panel's
    // version document calls the newest, and shows the provider's website
    // as a QR code and an address; its button hands the website to the
    // desktop.
    void visitTheOfficialSite()
    {
        STEP(openSection(u"officialSiteButton"_s, 6));
        CHECK_UI(ui().waitText(u"currentVersionText"_s,
                     ui().text(u"current_version_label"_s) + u": "_s + QStringLiteral(KORVANTA_E2E_CLIENT_VERSION)),
            "the version line");
        CHECK_UI(ui().waitUntil(u"checkUpdateButton"_s,
                     [this](const QJsonObject &item) {
                         const QString text = item.value(u"text"_s).toString();
                         return text == ui().text(u"update_up_to_date"_s) || text == ui().text(u"update_check"_s);
                     }),
            "the version check's answer");
        CHECK_UI(ui().waitText(u"officialUrlText"_s,
                     ui().text(u"official_site_address"_s).arg(m_panel->hostPort())),
            "the website's address");
        CHECK_UI(ui().waitUntil(u"qrImage"_s,
                     [](const QJsonObject &item) {
                         return item.value(u"properties"_s).toObject().value(u"status"_s).toString()
                             == u"Ready"_s;
                     },
                     30000, {u"status"_s}),
            "the QR code");
        const QString before = openedLinks();
        CHECK_UI(ui().click(u"openWebsiteButton"_s, u"websiteScroll"_s), "open the website");
        QTRY_COMPARE(openedLinks().section(u'\n', -1), u"https://%1/"_s.arg(m_panel->hostPort()));
        QVERIFY(openedLinks() != before);
    }

    void seeTheSupportPage()
    {
        STEP(openSection(u"ticketButton"_s, 2));
        CHECK_UI(ui().waitText(u"supportTitle"_s, ui().text(u"support_chat_title"_s)), "the support page");
        CHECK_UI(ui().waitShown(u"openChatButton"_s), "the chat button");
    }

    // xdotool on the run's display, for what a window manager would do.
    void windowManagerDoes(const QStringList &arguments)
    {
        QByteArray output;
        QVERIFY2(runProgram(QStringList {u"env"_s, u"DISPLAY="_s + m_display.name(), u"xdotool"_s} + arguments,
                     &output)
                == 0,
            output.constData());
    }

    // Ten pixels wider and back, as a person drags the window's edge; the
    // client lays every page out again and goes on answering.
    void resizeTheWindow()
    {
        const QJsonObject before = ui().window();
        const int width = before.value(u"width"_s).toInt();
        const int height = before.value(u"height"_s).toInt();
        const QString id = before.value(u"windowId"_s).toString();
        QVERIFY2(width > 0 && !id.isEmpty(), "the window's size");
        for (const int target : {width + 10, width}) {
            windowManagerDoes({u"windowsize"_s, id, QString::number(target), QString::number(height)});
            QTRY_VERIFY(ui().window().value(u"width"_s).toInt() == target || !ui().running());
            QVERIFY2(ui().running(), qPrintable(u"the client ended when its window was resized to %1 px"_s.arg(target)));
        }
        CHECK_UI(ui().waitShown(u"loginView/loginButton"_s), "the login page after the resize");
    }

    // A new account without a plan claims the free one on the connect page;
    // its one route connects and carries a page.
    void claimTheFreePlanAndConnect()
    {
        waitForTheConnectPage();
        CHECK_UI(ui().click(u"freeTimeButton"_s, u"emptyStateFlickable"_s), "claim the free plan");
        QTRY_COMPARE(panelRequests(u"POST /v1/public/subscribe/claim_free"_s), 1);
        const QString card = u"subscriptionCard/"_s;
        CHECK_UI(ui().waitText(card + u"subscriptionPlanBadgeLabel"_s, ui().text(u"subscription_tier_free"_s)),
            "the free plan on the card");
        const QString status = card + u"powerStatusText"_s;
        CHECK_UI(ui().waitText(status, ui().text(u"tap_connect"_s)), "ready to connect");
        const int before = carried(0);
        CHECK_UI(ui().click(card + u"powerButton"_s), "the power button");
        CHECK_UI(ui().waitText(status,
                     ui().text(u"connected_status_with_route"_s).arg(ui().text(u"auto_free_route"_s)), kConnectMs),
            "connected over the free route");
        QString failure;
        QVERIFY2(downloadThroughProxy(localProxyPort(), u"localhost"_s, m_provider.filePort(), kPageBytes, &failure),
            qPrintable(failure));
        // The free route runs over the first peer.
        QTRY_COMPARE_WITH_TIMEOUT(carried(0), before + 1, 10000);
        STEP(disconnect());
    }

    void changeLanguageAndTheme()
    {
        STEP(openSection(u"settingsButton"_s, 4));
        const QString scroll = u"settingsScroll"_s;
        CHECK_UI(ui().click(u"languageOption_zh"_s, scroll), "simplified Chinese");
        CHECK_UI(ui().waitProperty(u"languageOption_zh"_s, u"selected"_s, true), "its mark");
        CHECK_UI(ui().waitText(u"headerTitle_4"_s, u"设置"_s), "the title in Chinese");
        QSettings backEnd(settingsDirectory() + u"/korvanta.ini"_s, QSettings::IniFormat);
        QCOMPARE(backEnd.value(u"Language/language"_s).toString(), u"zh"_s);

        const QString lightColour = ui().find(u"mainWindow"_s, {u"color"_s})
                                        .value(u"properties"_s).toObject()
                                        .value(u"color"_s).toString();
        CHECK_UI(ui().click(u"appearanceOption_dark"_s, scroll), "the dark theme");
        CHECK_UI(ui().waitProperty(u"appearanceOption_dark"_s, u"selected"_s, true), "its mark");
        CHECK_UI(ui().waitUntil(
                     u"mainWindow"_s,
                     [&](const QJsonObject &item) {
                         return item.value(u"properties"_s).toObject().value(u"color"_s).toString()
                             != lightColour;
                     },
                     10000, {u"color"_s}),
            "the window turns dark");
        QTRY_COMPARE(QSettings(settingsDirectory() + u"/korvanta.conf"_s, QSettings::NativeFormat)
                         .value(u"Theme/darkMode"_s)
                         .toBool(),
            true);
    }

    void uploadLogs()
    {
        CHECK_UI(ui().click(u"uploadLogsButton"_s, u"settingsScroll"_s), "upload logs");
        CHECK_UI(ui().waitShown(u"uploadLogsDialog"_s), "the upload question");
        CHECK_UI(ui().click(u"uploadLogsConfirmButton"_s), "confirm the upload");
        CHECK_UI(ui().waitText(u"messageText"_s, ui().text(u"upload_logs_success"_s), 60000),
            "the upload's success message");
        // One upload with a body: the sealed log archive.
        const QRegularExpression upload(u"PUT /upload/logs \\(connection \\d+, (\\d+) body bytes\\)"_s);
        QTRY_VERIFY2(upload.match(QString::fromUtf8(m_panel->requestLog())).hasMatch(),
            "the panel saw no log upload");
        QVERIFY(upload.match(QString::fromUtf8(m_panel->requestLog())).captured(1).toLongLong()
            > 0);
        CHECK_UI(ui().click(u"messageOkButton"_s), "close the message");
        CHECK_UI(ui().waitHidden(u"messageDialog"_s), "the message closes");
    }

private slots:
    void initTestCase()
    {
        const QString display = m_display.start();
        if (!display.isEmpty())
            QSKIP(qPrintable(u"no virtual display: "_s + display));
        m_verificationCode =
            QString::number(QRandomGenerator::global()->bounded(100000, 1000000));
        const QString problem = m_provider.start([this](QJsonObject &scenario) {
            QJsonArray subscriptions = scenario.value(u"subscriptions"_s).toArray();
            QJsonObject ours = subscriptions.at(0).toObject();
            ours.insert(u"id"_s, 12);
            ours.insert(u"userId"_s, kNewAccountId);
            ours.insert(u"token"_s, u"tok-12"_s);
            subscriptions.append(ours);
            scenario.insert(u"subscriptions"_s, subscriptions);
            scenario.insert(u"verificationCode"_s, m_verificationCode);
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QProcessEnvironment environment =
            clientEnvironment(QProcessEnvironment::systemEnvironment(), m_home.path());
        chooseLocalProxyMode(m_home.path());
        m_provider.panel().applyTo(environment);
        m_packageId = uniquePackageId();
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, m_packageId);
        // The desktop's opener, as the client finds it on its PATH: this one
        // only writes down what it was handed.
        m_openedLinks = m_home.filePath(u"opened-links.txt"_s);
        const QString bin = m_home.filePath(u"bin"_s);
        QFile opener(bin + u"/xdg-open"_s);
        QVERIFY(QDir().mkpath(bin) && opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + m_openedLinks.toUtf8() + "'\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment.insert(u"PATH"_s, bin + u':' + environment.value(u"PATH"_s));
        const QString started =
            ui().start(QStringLiteral(KORVANTA_LAUNCHER), environment, m_display.name());
        QVERIFY2(started.isEmpty(), qPrintable(started));
    }

    void theWholeClientAsAPersonUsesIt()
    {
        const QString first = m_routes.at(0);
        const QString second = m_routes.at(1);
        STEP(registerNewAccount(kNewEmail));
        STEP(signOut(kNewEmail));
        STEP(resetPassword(kNewEmail, kResetPassword));
        STEP(signIn(kNewEmail, kResetPassword));
        STEP(lookAtTheTrafficMode());
        STEP(seeTheSubscription());
        STEP(pickRoute(first));
        STEP(connect(first, Start::RoutePick));
        STEP(loadPageThroughProxy(first));
        STEP(switchRouteWhileConnected(second));
        STEP(loadPageThroughProxy(second));
        STEP(disconnect());
        // The route last used stays chosen.
        STEP(connect(second, Start::PowerButton));
        STEP(disconnect());
        STEP(openStoreAndReachPaymentLink());
        STEP(seeTheRewards());
        STEP(readTheAnnouncements());
        STEP(visitTheOfficialSite());
        STEP(seeTheSupportPage());
        STEP(changeLanguageAndTheme());
        STEP(uploadLogs());
        STEP(signOut(kNewEmail));
        STEP(registerNewAccount(kFreeEmail));
        STEP(claimTheFreePlanAndConnect());
        STEP(signOut(kFreeEmail));
        // After a checkout drawer was open, sign-outs change what the hidden
        // pages lay out; the next resize lays them out again.
        STEP(resizeTheWindow());
        STEP(signIn(kNewEmail, kResetPassword));
        STEP(connectAgainAfterSignIn(first));
        STEP(quitBySignal(SIGTERM));
    }

    // The same client in TUN mode, started as root inside a network
    // namespace of its own, with the peer and the page behind a veth pair.
    void tunModeFromTheWindow()
    {
        if (geteuid() != 0)
            QSKIP("TUN mode from the window needs root (network namespaces and a TUN device)");
        NetworkNamespaces namespaces;
        const QString problem = namespaces.create();
        if (!problem.isEmpty())
            QSKIP(qPrintable(u"network namespaces are not available: "_s + problem));
        m_client.stop();

        const QString route = DemoProvider::routeNames().at(1);
        SingBoxPeer peer;
        const QString peerProblem = startPeerInServer(peer, namespaces);
        QVERIFY2(peerProblem.isEmpty(), qPrintable(peerProblem));
        FileServerProcess files;
        constexpr quint16 filePort = 8080;
        QVERIFY(files.start(namespaces.serverPublicAddress(), filePort, namespaces.inServer()));
        PanelProcess panel;
        QVERIFY2(panel.start(e2eScenario({peer.shareLink(route)}, {route}), namespaces.inClient()),
            qPrintable(panel.errorText()));
        QTemporaryDir home;
        QProcessEnvironment environment =
            clientEnvironment(QProcessEnvironment::systemEnvironment(), home.path());
        panel.applyTo(environment);
        const QString packageId = m_packageId;
        m_packageId = uniquePackageId();
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, m_packageId);
        ClientWindow client;
        m_active = &client;
        m_panel = &panel;
        m_routes = {route};
        m_tunnel = &namespaces;
        const auto restore = qScopeGuard([this, packageId] {
            m_active = &m_client;
            m_panel = &m_provider.panel();
            m_routes = DemoProvider::routeNames();
            m_tunnel = nullptr;
            m_packageId = packageId;
        });
        const QString started = client.start(QStringLiteral(KORVANTA_LAUNCHER), environment,
            m_display.name(), namespaces.inClient());
        QVERIFY2(started.isEmpty(), qPrintable(started));

        CHECK_UI(ui().waitProperty(u"startupLoadingOverlay"_s, u"active"_s, false, 60000), "the start");
        // The display has no window manager: the keyboard's focus stayed
        // where the journey's window was, and goes to the new window here.
        STEP(windowManagerDoes({u"windowfocus"_s, ui().window().value(u"windowId"_s).toString()}));
        STEP(signIn(u"ann@example.com"_s, u"e2e-password"_s));
        STEP(openSection(u"settingsButton"_s, 4));
        CHECK_UI(ui().click(u"tunnelOption_on"_s, u"settingsScroll"_s), "TUN mode");
        CHECK_UI(ui().waitProperty(u"tunnelOption_on"_s, u"selected"_s, true), "its mark");
        const QString directDevice = namespaces.clientRouteDevice(namespaces.serverPublicAddress());
        QVERIFY(!directDevice.isEmpty());
        STEP(openSection(u"connectButton"_s, 0));
        STEP(seeTheSubscription());
        STEP(pickRoute(route));
        STEP(connect(route, Start::RoutePick));
        STEP(curlThroughTheTunnel(namespaces, peer,
            u"http://%1:%2/bytes/1000000"_s.arg(namespaces.serverPublicAddress()).arg(filePort)));
        STEP(disconnect());
        // Down again: the server is reached directly.
        QCOMPARE(namespaces.clientRouteDevice(namespaces.serverPublicAddress()), directDevice);
        STEP(signOut(u"ann@example.com"_s));
        STEP(signIn(u"ann@example.com"_s, u"e2e-password"_s));
        STEP(connectAgainAfterSignIn(route));
        STEP(quitBySignal(SIGHUP));
        QCOMPARE(namespaces.clientRouteDevice(namespaces.serverPublicAddress()), directDevice);
    }

    void cleanupTestCase() { m_client.stop(); }
};

QTEST_GUILESS_MAIN(TestE2eUi)
#include "tst_e2eui.moc"
