// The whole client as a person uses it: the real client executable with its
// window on a private X server, against the local demo provider (the test
// panel and three sing-box peers). The test finds items by objectName
// through the test build's inspector, acts only through pointer and keyboard
// input of the X server, and checks both what the window shows and what the
// back end did (the panel's request records, the settings files, the
// traffic through the proxy).
//
// The journey: register a new account with the e-mail code the panel sends,
// sign out, sign in, [see the subscription, pick a route, connect, load a
// page through the local proxy, switch route while connected, disconnect and
// connect again, open the store and reach the payment link], change language
// and theme, upload the logs, sign out. The steps in brackets wait for the
// connect and store pages and are the empty functions marked below.
#include "e2eSupport.h"
#include "e2eWindow.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kNewEmail = u"newcomer@example.com"_s;
const QString kNewPassword = u"Newcomer2024"_s;
// The panel gives a registered account the next id after the demo
// account's (7); the scenario holds a subscription for it.
constexpr int kNewAccountId = 8;

// Stops the journey at the first failed step: later steps would only
// report the same fault again.
#define STEP(call)                                                                                 \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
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

    ClientWindow &ui() { return *m_active; }

    QString settingsDirectory() const { return m_home.filePath(u"config/korvanta"_s); }

    // The panel's record of requests to a path, e.g. "POST /v1/auth/login".
    int panelRequests(const QString &methodAndPath)
    {
        const QString log = QString::fromUtf8(m_panel->requestLog());
        return int(log.count(methodAndPath + u" ("_s));
    }

    // The connect page covers the window while it loads the account's
    // subscriptions; a person waits for it before reaching for the menu.
    void waitForTheConnectPage()
    {
        CHECK_UI(ui().waitProperty(u"subscriptionsLoadingOverlay"_s, u"active"_s, false),
            "the connect page has loaded");
    }

    // Opens a section of the client through the side menu.
    void openSection(const QString &menuButton, int section)
    {
        waitForTheConnectPage();
        CHECK_UI(ui().click(u"menuButton"_s), "the menu button");
        CHECK_UI(ui().click(u"menuPage/"_s + menuButton, u"menuFlickable"_s), "the menu entry");
        CHECK_UI(ui().waitShown(u"headerTitle_%1"_s.arg(section)), "the section's title");
        CHECK_UI(ui().waitHidden(u"menuPage/closeButton"_s), "the menu closes");
    }

    // Steps ---------------------------------------------------------------

    void registerNewAccount()
    {
        CHECK_UI(ui().waitShown(u"loginView/loginButton"_s, 60000), "the login page at start");
        // The start-up cover takes every click until the start is done.
        CHECK_UI(ui().waitProperty(u"startupLoadingOverlay"_s, u"active"_s, false), "the start");
        CHECK_UI(ui().click(u"loginView/registerLinkButton"_s, u"loginScroll"_s), "register link");
        const QString scroll = u"registerScroll"_s;
        CHECK_UI(ui().typeInto(u"registerView/emailField"_s, kNewEmail, scroll), "e-mail");
        CHECK_UI(ui().click(u"registerView/sendCodeButton"_s, scroll), "send the code");
        CHECK_UI(ui().waitShown(u"registerView/codeField"_s), "the code step");
        QTRY_COMPARE(panelRequests(u"POST /v1/common/send_code"_s), 1);
        CHECK_UI(ui().typeInto(u"registerView/codeField"_s, m_verificationCode, scroll), "code");
        CHECK_UI(ui().click(u"registerView/verifyButton"_s, scroll), "verify");
        const QString form = u"registerView/newPasswordStep/"_s;
        CHECK_UI(ui().typeInto(form + u"passwordField"_s, kNewPassword, scroll), "password");
        CHECK_UI(ui().typeInto(form + u"confirmPasswordField"_s, kNewPassword, scroll),
            "password again");
        CHECK_UI(ui().click(u"registerView/createButton"_s, scroll), "create the account");
        // Registered and signed in: the connect section shows.
        CHECK_UI(ui().waitShown(u"headerTitle_0"_s), "signed in after registering");
        QTRY_COMPARE(panelRequests(u"POST /v1/auth/register"_s), 1);
    }

    void signOut(const QString &email)
    {
        waitForTheConnectPage();
        CHECK_UI(ui().click(u"menuButton"_s), "the menu button");
        CHECK_UI(ui().waitText(u"menuPage/profileTitle"_s, email), "the signed-in account");
        CHECK_UI(ui().click(u"menuPage/logoutButton"_s, u"menuFlickable"_s), "sign out");
        CHECK_UI(ui().waitShown(u"loginView/loginButton"_s), "the login page after signing out");
        // Signing out closes the menu; its slide must end before it opens again.
        CHECK_UI(ui().waitHidden(u"menuPage/closeButton"_s), "the menu closes");
        CHECK_UI(ui().click(u"menuButton"_s), "the menu button");
        CHECK_UI(ui().waitText(u"menuPage/profileTitle"_s, ui().text(u"please_login"_s)),
            "the menu without an account");
        CHECK_UI(ui().click(u"menuPage/closeButton"_s), "close the menu");
        CHECK_UI(ui().waitHidden(u"menuPage/closeButton"_s), "the menu closes");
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

    // Steps that wait for the connect page (route picker, power button) and
    // the store page. Each is called in its place in the journey and does
    // nothing until its page is there; DemoProvider::routeNames() are the
    // routes, peer(i) the server behind route i, filePort() the page to load.
    //
    // The subscription card shows the plan and the three routes.
    void seeTheSubscription() { }
    // The route picker opens, lists the three routes and takes `route`.
    void pickRoute(const QString &route) { Q_UNUSED(route) }
    // The power button connects; the window shows connected.
    void connect() { }
    // curl through the local proxy port (appConfig's port) loads
    // http://localhost:<filePort>/bytes/N, and the chosen route's peer logs
    // the connection.
    void loadPageThroughProxy(const QString &route) { Q_UNUSED(route) }
    // Picking another route while connected moves the traffic to its peer.
    void switchRouteWhileConnected(const QString &route) { Q_UNUSED(route) }
    void disconnect() { }
    // The store lists the plans; a purchase reaches the panel's /pay link,
    // which the client hands to the desktop (recorded by the xdg-open
    // stand-in on PATH) and the panel records.
    void openStoreAndReachPaymentLink() { }

    // TUN mode: the power button connects through the TUN device (the
    // settings already chose TUN mode), and a plain curl in the client's
    // namespace reaches `url` through the tunnel (see tst_e2etun.cpp for
    // the route and device checks), the peer logging the connection.
    void curlThroughTheTunnel(const NetworkNamespaces &namespaces, const QString &url)
    {
        Q_UNUSED(namespaces)
        Q_UNUSED(url)
    }

    void changeLanguageAndTheme()
    {
        STEP(openSection(u"settingsButton"_s, 4));
        const QString scroll = u"settingsScroll"_s;
        CHECK_UI(ui().click(u"languageOption_zh"_s, scroll), "simplified Chinese");
        CHECK_UI(ui().waitProperty(u"languageOption_zh"_s, u"selected"_s, true), "its mark");
        CHECK_UI(ui().waitText(u"headerTitle_4"_s, ui().text(u"settings"_s)),
            "the title in the chosen language");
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
        m_provider.panel().applyTo(environment);
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());
        const QString started =
            ui().start(QStringLiteral(KORVANTA_LAUNCHER), environment, m_display.name());
        QVERIFY2(started.isEmpty(), qPrintable(started));
    }

    void theWholeClientAsAPersonUsesIt()
    {
        const QString route = DemoProvider::routeNames().at(0);
        STEP(registerNewAccount());
        STEP(signOut(kNewEmail));
        STEP(signIn(kNewEmail, kNewPassword));
        STEP(seeTheSubscription());
        STEP(pickRoute(route));
        STEP(connect());
        STEP(loadPageThroughProxy(route));
        STEP(switchRouteWhileConnected(DemoProvider::routeNames().at(1)));
        STEP(loadPageThroughProxy(DemoProvider::routeNames().at(1)));
        STEP(disconnect());
        STEP(connect());
        STEP(disconnect());
        STEP(openStoreAndReachPaymentLink());
        STEP(changeLanguageAndTheme());
        STEP(uploadLogs());
        STEP(signOut(kNewEmail));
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
        peer.setListenAddress(namespaces.serverAddress());
        peer.setCommandPrefix(namespaces.inServer());
        QString error;
        QVERIFY2(peer.start(SingBoxPeer::Protocol::Shadowsocks, &error), qPrintable(error));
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
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());
        ClientWindow client;
        m_active = &client;
        m_panel = &panel;
        const auto restore = qScopeGuard([this] {
            m_active = &m_client;
            m_panel = &m_provider.panel();
        });
        const QString started = client.start(QStringLiteral(KORVANTA_LAUNCHER), environment,
            m_display.name(), namespaces.inClient());
        QVERIFY2(started.isEmpty(), qPrintable(started));

        CHECK_UI(ui().waitProperty(u"startupLoadingOverlay"_s, u"active"_s, false, 60000), "the start");
        STEP(signIn(u"ann@example.com"_s, u"e2e-password"_s));
        STEP(openSection(u"settingsButton"_s, 4));
        CHECK_UI(ui().click(u"tunnelOption_on"_s, u"settingsScroll"_s), "TUN mode");
        CHECK_UI(ui().waitProperty(u"tunnelOption_on"_s, u"selected"_s, true), "its mark");
        STEP(seeTheSubscription());
        STEP(pickRoute(route));
        STEP(connect());
        STEP(curlThroughTheTunnel(namespaces,
            u"http://%1:%2/bytes/1000000"_s.arg(namespaces.serverPublicAddress()).arg(filePort)));
        STEP(disconnect());
        STEP(signOut(u"ann@example.com"_s));
    }

    void cleanupTestCase() { m_client.stop(); }
};

QTEST_GUILESS_MAIN(TestE2eUi)
#include "tst_e2eui.moc"
