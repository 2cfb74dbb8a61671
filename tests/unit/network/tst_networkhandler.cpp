/*
 * Tests NetworkHandler with real requests to TestPanel, a local HTTPS server whose routes give
 * canned answers. For each way a request ends, it checks the result or thrown NetworkError, the
 * details of error summaries, and what the panel received. It also checks the JSON diagnostic
 * lines written to AppLog. One panel and one log serve the whole run: init clears routes and
 * records, and each test drains the log before reading it. Request ids count up for the whole
 * process, so the id test must run first. The shutdown case runs in a child process started
 * through ChildScenario, and main dispatches to it before the tests run.
 */
#include "appLog.h"
#include "childScenario.h"
#include "network/networkHandler.h"
#include "testPanel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>
#include <thread>

namespace {

// A diagnostic line is this prefix followed by one JSON object.
constexpr auto kDiagnosticTag = "[Network][RequestDiagnostic]: ";

// The request-layer events logged since the last call, as
// "event termination consumerAlive" (the last two only where present).
QStringList diagnosticSummary(AppLog &log, QList<QJsonObject> *events = nullptr)
{
    // Example: {"event":"request_finished","termination":"completed","consumerAlive":false}
    // becomes "request_finished completed gone". Lines without the prefix are skipped, and take()
    // drains them all either way.
    QStringList summary;
    for (const QString &line : log.take()) {
        if (!line.startsWith(QLatin1String(kDiagnosticTag)))
            continue;
        const QJsonObject event =
            QJsonDocument::fromJson(line.mid(qsizetype(strlen(kDiagnosticTag))).toUtf8()).object();
        if (events)
            events->append(event);
        QStringList words {event.value(u"event").toString()};
        if (event.contains(u"termination"))
            words << event.value(u"termination").toString();
        if (event.contains(u"consumerAlive"))
            words << (event.value(u"consumerAlive").toBool() ? QStringLiteral("alive")
                                                             : QStringLiteral("gone"));
        summary.append(words.join(u' '));
    }
    return summary;
}

// The unfinished reply of the request sent last, once the transport runs it.
QNetworkReply *replyInFlight()
{
    // Scans the shared manager's child replies until one is unfinished, within qWaitFor's default
    // timeout. If several are unfinished, the last one found is kept. Returns null if none turns
    // up in time.
    QNetworkReply *found = nullptr;
    (void)QTest::qWaitFor([&found] {
        const auto replies =
            NetworkHandler::instance()->sharedManager()->findChildren<QNetworkReply *>();
        for (QNetworkReply *reply : replies) {
            if (!reply->isFinished())
                found = reply;
        }
        return found != nullptr;
    });
    return found;
}

using Scenario = std::function<void(TestPanel &panel)>;

} // namespace

// Lets the std::function alias be a QTest data column; the macro has to appear outside any
// namespace.
Q_DECLARE_METATYPE(Scenario)

namespace {

// Only method, URL and body are set; every other field keeps its default.
NetworkRequest makeRequest(const QByteArray &method, const QUrl &url, const QByteArray &body = {})
{
    NetworkRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    return request;
}

std::optional<NetworkResult> dispatchAndWait(const NetworkRequest &request, int timeoutMs = 15000)
{
    std::optional<NetworkResult> result;
    QObject context;
    NetworkHandler::instance()->dispatch(
        request, &context, [&result](const NetworkResult &r) { result = r; });
    (void)QTest::qWaitFor([&result] { return result.has_value(); }, timeoutMs);
    return result;
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // The server binds a free port and closes it when destroyed at return, so a connection there
    // is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Names of this process's threads, as the kernel keeps them (at most 15
// characters; Qt names a thread after its object).
QStringList threadNames()
{
    QStringList names;
    // Linux keeps one directory per thread under /proc/self/task; its comm file holds the name
    // plus a newline, trimmed here.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll().trimmed()));
    }
    return names;
}

// A request is still in flight, its server already gone, when the
// application object is destroyed, as when the client quits during a
// request. The managers' network thread must end with the application
// object: left running, it works on while the process's static objects are
// destroyed, and crashes there now and then.
int requestInFlightAtExit(int argc, char **argv, const QStringList &)
{
    {
        // The application object and panel live in this block, so both are destroyed before the
        // checks below.
        QCoreApplication app(argc, argv);
        TestPanel panel; // with a CA of this process
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
        if (!panel.listen())
            return 2;
        // The panel never answers "/hang", so the request is still open when the block ends.
        panel.setRoute("GET", "/hang", PanelResponse::hang());
        // With no context and no callback, nobody waits for the result.
        NetworkHandler::instance()->dispatch(
            makeRequest("GET", panel.url(QStringLiteral("/hang"))), nullptr, {});
        // The request must have reached the server, so it is really in flight when the application
        // object goes.
        if (!QTest::qWaitFor([&panel] { return panel.requestCount("/hang") == 1; }, 15000))
            return 3;
        // "QNetworkAccessM" is "QNetworkAccessManager" cut to the kernel's 15 characters.
        if (!threadNames().contains(QStringLiteral("QNetworkAccessM")))
            return 4; // the thread this is about is not where it is looked for
    }
    // Joined, the thread may still take a moment to leave the kernel's list
    // (Qt's threads are detached); left running, it never does.
    for (int i = 0; threadNames().contains(QStringLiteral("QNetworkAccessM")); ++i) {
        // 500 tries of 10 ms allow 5 s for the thread to leave the list.
        if (i == 500)
            return 5;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Nothing is sent once the transport has ended; a blocking sender hears
    // so at once instead of waiting for an event loop that never runs again.
    if (NetworkHandler::instance()->sharedManager())
        return 6;
    try {
        // Port 1 is never contacted; once the transport has ended, the call must throw at once.
        NetworkHandler::instance()->sendBlocking(
            makeRequest("GET", QUrl(QStringLiteral("https://127.0.0.1:1/"))));
    } catch (const NetworkError &error) {
        // 0 means every step passed; each other exit code names the step that failed, for the
        // parent's report.
        return QByteArray(error.what()) == "Request interrupted" ? 0 : 7;
    }
    return 8;
}

// Maps the name the parent passes to ChildScenario::run to the function the child runs.
const QHash<QString, ChildScenario::Scenario> &scenarios()
{
    static const QHash<QString, ChildScenario::Scenario> table {
        {QStringLiteral("requestInFlightAtExit"), requestInFlightAtExit},
    };
    return table;
}

} // namespace

// The request layer against a real local HTTPS server: what a caller gets
// back for each way a request can end, and what the server really receives.
class TestNetworkHandler : public QObject {
    Q_OBJECT

private:
    // One server for the whole run; it starts listening in initTestCase.
    TestPanel m_panel;
    // Collects the application's log lines; tests call take() to drain them.
    AppLog m_log;

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        // Set before the first request is sent.
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
        QVERIFY2(m_panel.listen(), qPrintable(m_panel.errorText()));
    }

    void init()
    {
        // Routes and request records from earlier tests are dropped; the server keeps listening.
        m_panel.clearRoutes();
        m_panel.clearRecords();
    }

    // Runs first: ids start at "1" for the process and only grow, whether
    // the request was sent blocking or not.
    void requestIdsCountUpAcrossBlockingAndAsync()
    {
        m_panel.setRoute("GET", "/ok", PanelResponse::text("fine"));
        // QtTest runs slots in declaration order, so this dispatch is the process's first request
        // and gets "1"; the blocking call after it gets "2".
        const auto first = dispatchAndWait(makeRequest("GET", m_panel.url(QStringLiteral("/ok"))));
        QVERIFY(first);
        QCOMPARE(first->requestId, QStringLiteral("1"));
        const NetworkResult second = NetworkHandler::instance()->sendBlocking(
            makeRequest("GET", m_panel.url(QStringLiteral("/ok"))));
        QCOMPARE(second.requestId, QStringLiteral("2"));
        QCOMPARE(second.body, QByteArray("fine"));
        QCOMPARE(second.httpStatus, 200);
        QVERIFY(second.requestSent);
        QVERIFY(!second.error);
    }

    void failedAnswerIsSummarised_data()
    {
        QTest::addColumn<PanelResponse>("response");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QJsonValue>("backendCode");

        // An empty message means the text comes from the transport. It is only checked to be
        // non-empty and not the body's "hidden".
        const QString transport; // the transport's own text, checked below
        QTest::newRow("empty body")
            << PanelResponse::empty(404) << transport << QStringLiteral("empty_body")
            << QStringLiteral("transport") << QJsonValue();
        QTest::newRow("back end msg")
            << PanelResponse::json(QJsonObject {{QStringLiteral("code"), 40004},
                                       {QStringLiteral("msg"), QStringLiteral(" Token expired")}},
                   401)
            << QStringLiteral(" Token expired") << QStringLiteral("json_message")
            << QStringLiteral("backend_msg") << QJsonValue(40004);
        QTest::newRow("blank msg")
            << PanelResponse::json(QJsonObject {{QStringLiteral("msg"), QStringLiteral("  ")}}, 404)
            << transport << QStringLiteral("json_without_message") << QStringLiteral("transport")
            << QJsonValue();
        QTest::newRow("msg not a string") << PanelResponse::json(
            QJsonObject {{QStringLiteral("code"), QStringLiteral("x")}, {QStringLiteral("msg"), 5}},
            500) << transport << QStringLiteral("json_without_message")
                                          << QStringLiteral("transport") << QJsonValue();
        QTest::newRow("array") << PanelResponse::json(QJsonArray {1, 2}, 500) << transport
                               << QStringLiteral("json_without_message")
                               << QStringLiteral("transport") << QJsonValue();
        QTest::newRow("html") << PanelResponse::text("<html>bad gateway</html>", 502, "text/html")
                              << transport << QStringLiteral("non_json")
                              << QStringLiteral("transport") << QJsonValue();
        // The body holds a valid "msg", but at 70000 bytes it is reported as too large and its msg
        // is never used.
        QByteArray large = "{\"msg\":\"hidden\",\"pad\":\"" + QByteArray(70000, 'p') + "\"}";
        QTest::newRow("70000 bytes")
            << PanelResponse::text(large, 500, "application/json") << transport
            << QStringLiteral("body_too_large") << QStringLiteral("transport") << QJsonValue();
    }

    void failedAnswerIsSummarised()
    {
        QFETCH(PanelResponse, response);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QFETCH(QString, source);
        QFETCH(QJsonValue, backendCode);

        // The padded id is expected back as "srv 42": trimmed, with inner runs of spaces collapsed
        // to one.
        m_panel.setRoute("GET", "/fail", response.withHeader("X-Request-ID", "  srv  42 "));
        const auto result =
            dispatchAndWait(makeRequest("GET", m_panel.url(QStringLiteral("/fail"))));
        QVERIFY(result);
        QVERIFY(result->error);
        const NetworkError &error = *result->error;
        QCOMPARE(result->httpStatus, response.status);
        QCOMPARE(error.httpStatus, response.status);
        // A failed answer hands back no body. Its size and whether one was left out are recorded
        // in the details instead.
        QVERIFY(result->body.isEmpty());
        QVERIFY(result->requestSent);
        QCOMPARE(error.termination, QString());
        if (message.isEmpty())
            QVERIFY2(
                !error.message.isEmpty() && error.message != "hidden", error.message.constData());
        else
            QCOMPARE(QString::fromUtf8(error.message), message);
        QCOMPARE(error.details.value(QStringLiteral("bodySummaryReason")).toString(), reason);
        QCOMPARE(error.details.value(QStringLiteral("errorMessageSource")).toString(), source);
        // QJsonObject::value gives Undefined for a missing key; a null column value means
        // backendCode must be absent.
        QCOMPARE(error.details.value(QStringLiteral("backendCode")),
            backendCode.isNull() ? QJsonValue(QJsonValue::Undefined) : backendCode);
        QCOMPARE(error.details.value(QStringLiteral("requestId")).toString(), result->requestId);
        QCOMPARE(error.details.value(QStringLiteral("serverRequestId")).toString(),
            QStringLiteral("srv 42"));
        QVERIFY(!error.details.contains(QStringLiteral("cfRay")));
        const bool hasBody = !response.body.isEmpty();
        QCOMPARE(error.details.value(QStringLiteral("responseBodyOmitted")).toBool(), hasBody);
        QCOMPARE(error.details.value(QStringLiteral("responseBodyBytes")).toInteger(),
            qint64(response.body.size()));
        QCOMPARE(error.details.value(QStringLiteral("responseContentType")).toString(),
            hasBody ? QString::fromLatin1(response.headers.first().second) : QString());
    }

    void retryAfterIsReadFromTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<int>("expected");

        // Delta seconds are used as they are: "120" gives 120.
        QTest::newRow("digits") << QByteArray("120") << QByteArray() << 120;
        // An HTTP date counts from the answer's Date header: 07:29:30 − 07:28:00 = 90 s.
        QTest::newRow("date against Date") << QByteArray("Wed, 21 Oct 2015 07:29:30 GMT")
                                           << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << 90;
    }

    void retryAfterIsReadFromTheAnswer()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(QByteArray, date);
        QFETCH(int, expected);

        PanelResponse response = PanelResponse::empty(429).withHeader("Retry-After", retryAfter);
        if (!date.isEmpty())
            response = response.withHeader("Date", date);
        m_panel.setRoute("GET", "/busy", response);
        const auto result =
            dispatchAndWait(makeRequest("GET", m_panel.url(QStringLiteral("/busy"))));
        QVERIFY(result && result->error);
        QCOMPARE(result->error->retryAfterSeconds, expected);
        QCOMPARE(result->error->userMessage(), QStringLiteral("Too many requests"));
    }

    // Whether a failed request may have reached the server decides whether it
    // may be sent again elsewhere; a POST that may have been applied must not.
    void requestSentAfterFailure_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("qtError");
        QTest::addColumn<bool>("sent");

        // In QNetworkReply's enum, 1 is ConnectionRefusedError, 2 is RemoteHostClosedError and 205
        // is ContentReSendError. A refused connection never sent anything.
        QTest::newRow("refused POST")
            << QByteArray("POST") << QByteArray("{}") << true << 1 << false;
        QTest::newRow("refused POST without body")
            << QByteArray("POST") << QByteArray() << true << 1 << false;
        QTest::newRow("refused GET") << QByteArray("GET") << QByteArray() << true << 1 << false;
        // The transport wants to send a POST again on a new connection; the
        // body may be read only once, so it ends with a content re-send error.
        QTest::newRow("closed after POST without body")
            << QByteArray("POST") << QByteArray() << false << 205 << true;
        QTest::newRow("closed after POST with body")
            << QByteArray("POST") << QByteArray("{}") << false << 205 << true;
        QTest::newRow("closed after GET")
            << QByteArray("GET") << QByteArray() << false << 2 << true;
    }

    void requestSentAfterFailure()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        QFETCH(int, qtError);
        QFETCH(bool, sent);

        // "*" matches any method; the panel drops the connection without answering.
        m_panel.setRoute("*", "/drop", PanelResponse::closeConnection());
        const QUrl url = refused
            ? QUrl(QStringLiteral("https://127.0.0.1:%1/drop").arg(closedPort()))
            : m_panel.url(QStringLiteral("/drop"));
        const auto result = dispatchAndWait(makeRequest(method, url, body));
        QVERIFY(result && result->error);
        QCOMPARE(result->error->qtErrorCode, qtError);
        QCOMPARE(result->httpStatus, 0);
        QCOMPARE(result->requestSent, sent);
        // The transport never sends a body twice on its own.
        if (method == "POST")
            QVERIFY(m_panel.requestCount("/drop") <= 1);
    }

    void attemptDeadlineAbortsAHangingRequest()
    {
        m_panel.setRoute("GET", "/hang", PanelResponse::hang());
        NetworkRequest request = makeRequest("GET", m_panel.url(QStringLiteral("/hang")));
        // 300 ms against a route that never answers. The abort shows as a cancel with its own
        // termination word and the time-out message.
        request.attemptTimeoutMs = 300;
        const auto result = dispatchAndWait(request);
        QVERIFY(result && result->error);
        QCOMPARE(result->error->qtErrorCode, int(QNetworkReply::OperationCanceledError));
        QCOMPARE(result->error->termination, QStringLiteral("attempt_deadline_exceeded"));
        QCOMPARE(result->error->userMessage(), QStringLiteral("Connection timed out"));
    }

    // An accepted 307/308 lets the body go out once more, to the new target.
    void bodyFollowsAcceptableRedirect_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }

    void bodyFollowsAcceptableRedirect()
    {
        QFETCH(int, status);
        m_panel.setRoute("POST", "/old", PanelResponse::redirect(status, "/new"));
        m_panel.setRouteHandler("POST", "/new",
            [](const PanelRequest &request) { return PanelResponse::text("got " + request.body); });
        const auto result =
            dispatchAndWait(makeRequest("POST", m_panel.url(QStringLiteral("/old")), "payload"));
        QVERIFY(result);
        QVERIFY2(!result->error, result->error ? result->error->what() : "");
        QCOMPARE(result->body, QByteArray("got payload"));
        QCOMPARE(m_panel.requestCount("/new"), 1);
    }

    // After the followed redirect the one rewind is spent: when the new
    // target drops the connection, the body is not sent a third time.
    void noSecondRewindAfterRedirect()
    {
        m_panel.setRoute("POST", "/old", PanelResponse::redirect(307, "/drop"));
        m_panel.setRoute("POST", "/drop", PanelResponse::closeConnection());
        const auto result =
            dispatchAndWait(makeRequest("POST", m_panel.url(QStringLiteral("/old")), "payload"));
        QVERIFY(result && result->error);
        QVERIFY(result->requestSent);
        // "/old" got the body once and "/drop" once; the drop must not cause another send.
        QCOMPARE(m_panel.requestCount("/drop"), 1);
    }

    void redirectToPlainHttpIsRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("qtError");

        QTest::newRow("GET") << QByteArray("GET") << QByteArray()
                             << int(QNetworkReply::InsecureRedirectError);
        // The body refuses the rewind before the transport judges the target.
        QTest::newRow("POST") << QByteArray("POST") << QByteArray("secret")
                              << int(QNetworkReply::ContentReSendError);
    }

    void redirectToPlainHttpIsRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(int, qtError);

        // A second panel that speaks plain HTTP. The redirect goes from the HTTPS panel to it, and
        // its count of 0 shows nothing was sent there.
        TestPanel plain(TestPanel::Transport::Http);
        QVERIFY(plain.listen());
        plain.setRoute("*", "/target", PanelResponse::text("plain"));
        m_panel.setRoute("*", "/old",
            PanelResponse::redirect(307, plain.url(QStringLiteral("/target")).toEncoded()));
        const auto result =
            dispatchAndWait(makeRequest(method, m_panel.url(QStringLiteral("/old")), body));
        QVERIFY(result && result->error);
        QCOMPARE(result->error->qtErrorCode, qtError);
        QCOMPARE(plain.requestCount(), 0);
    }

    void manualRedirectModeReturnsTheAnswer()
    {
        m_panel.setRoute("GET", "/moved", PanelResponse::redirect(302, "/elsewhere"));
        NetworkRequest request = makeRequest("GET", m_panel.url(QStringLiteral("/moved")));
        // 1 asks for redirects not to be followed: the 302 is returned as a normal answer, without
        // error.
        request.redirectMode = 1;
        const auto result = dispatchAndWait(request);
        QVERIFY(result);
        QVERIFY(!result->error);
        QCOMPARE(result->httpStatus, 302);
        QCOMPARE(m_panel.requestCount("/elsewhere"), 0);
    }

    // What the server receives for each method: the body, the content type,
    // and the caller's headers over the layer's own.
    void requestReachesTheServer_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("GET") << QByteArray("GET") << QByteArray();
        QTest::newRow("GET with body") << QByteArray("GET") << QByteArray("q=1");
        QTest::newRow("POST") << QByteArray("POST") << QByteArray(R"({"a":1})");
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("archive");
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray();
        QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray();
    }

    void requestReachesTheServer()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);

        m_panel.setRoute("*", "/echo", PanelResponse::text("echo"));
        NetworkRequest request =
            makeRequest(method, m_panel.url(QStringLiteral("/echo?x=%2F")), body);
        request.contentType = "application/json";
        request.headers.insert("X-Trace", "t1");
        request.headers.insert("Authorization", "token-value");
        const auto result = dispatchAndWait(request);
        QVERIFY(result);
        QVERIFY2(!result->error, result->error ? result->error->what() : "");
        QCOMPARE(m_panel.requestCount("/echo"), 1);
        const PanelRequest seen = m_panel.requests("/echo").first();
        QCOMPARE(seen.method, method);
        QCOMPARE(seen.query, QByteArray("x=%2F"));
        QCOMPARE(seen.body, body);
        QCOMPARE(seen.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(seen.header("X-Trace"), QByteArray("t1"));
        QCOMPARE(seen.header("Authorization"), QByteArray("token-value"));
        // A HEAD answer carries no body.
        QCOMPARE(result->body, method == "HEAD" ? QByteArray() : QByteArray("echo"));
    }

    void callerHeaderReplacesContentType()
    {
        m_panel.setRoute("POST", "/echo", PanelResponse::text("ok"));
        NetworkRequest request = makeRequest("POST", m_panel.url(QStringLiteral("/echo")), "x");
        request.contentType = "application/json";
        // A Content-Type in the caller's headers wins over the contentType field.
        request.headers.insert("Content-Type", "text/plain");
        QVERIFY(dispatchAndWait(request));
        QCOMPARE(
            m_panel.requests("/echo").first().header("Content-Type"), QByteArray("text/plain"));
    }

    void noCallbackAfterContextIsDestroyed()
    {
        // The 200 ms delay leaves time to delete the context after the server has the request but
        // before the answer arrives; the 500 ms wait gives the answer time to arrive.
        m_panel.setRoute("GET", "/slow", PanelResponse::text("late").withDelay(200));
        bool called = false;
        auto *context = new QObject;
        NetworkHandler::instance()->dispatch(
            makeRequest("GET", m_panel.url(QStringLiteral("/slow"))), context,
            [&called](const NetworkResult &) { called = true; });
        QTRY_COMPARE(m_panel.requestCount("/slow"), 1);
        delete context;
        QTest::qWait(500);
        QVERIFY(!called);
    }

    void callbackNeverRunsInsideDispatch()
    {
        // Even a request that fails at once reports from the event loop.
        bool called = false;
        NetworkHandler::instance()->dispatch(makeRequest("GET", QUrl(QStringLiteral("notaurl"))),
            nullptr, [&called](const NetworkResult &) { called = true; });
        // The callback has not run right after dispatch; QTRY_VERIFY then spins the event loop
        // until it does.
        QVERIFY(!called);
        QTRY_VERIFY(called);
    }

    void sendBlockingThrowsTheResultError()
    {
        m_panel.setRoute("GET", "/down", PanelResponse::empty(503));
        try {
            NetworkHandler::instance()->sendBlocking(
                makeRequest("GET", m_panel.url(QStringLiteral("/down"))));
            QFAIL("no exception");
        } catch (const NetworkError &error) {
            QCOMPARE(error.httpStatus, 503);
            // The user message chosen for a 503.
            QCOMPARE(error.userMessage(), QStringLiteral("Server error, please try again later"));
        }
    }

    // The diagnostic lines are the only trace of how a request ended: each
    // way of ending gives its termination word, and whether the caller was
    // still there to hear of it.
    void diagnosticLines_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QStringList>("expected");

        // On failure the QTRY macros only return from this lambda, which is why diagnosticLines
        // checks currentTestFailed.
        const auto send = [](NetworkRequest request, QObject *context = nullptr) {
            bool done = false;
            NetworkHandler::instance()->dispatch(
                request, context, [&done](const NetworkResult &) { done = true; });
            QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        };
        QTest::newRow("completed") << Scenario([send](TestPanel &panel) {
            panel.setRoute("GET", "/ok", PanelResponse::text("fine"));
            send(makeRequest("GET", panel.url(QStringLiteral("/ok"))));
        }) << QStringList {u"request_start"_qs, u"request_finished completed alive"_qs};
        QTest::newRow("http error") << Scenario([send](TestPanel &panel) {
            panel.setRoute("GET", "/down", PanelResponse::empty(503));
            send(makeRequest("GET", panel.url(QStringLiteral("/down"))));
        }) << QStringList {u"request_start"_qs, u"request_finished http_error alive"_qs};
        QTest::newRow("network error") << Scenario([send](TestPanel &) {
            send(makeRequest("GET", QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(closedPort()))));
        }) << QStringList {u"request_start"_qs, u"request_finished network_error alive"_qs};
        QTest::newRow("attempt deadline") << Scenario([send](TestPanel &panel) {
            panel.setRoute("GET", "/hang", PanelResponse::hang());
            NetworkRequest request = makeRequest("GET", panel.url(QStringLiteral("/hang")));
            request.attemptTimeoutMs = 200;
            send(request);
        }) << QStringList {u"request_start"_qs,
                  u"request_finished attempt_deadline_exceeded alive"_qs};
        // A transfer time-out gets no termination word of its own, unlike the attempt deadline.
        QTest::newRow("transfer time-out") << Scenario([send](TestPanel &panel) {
            panel.setRoute("GET", "/hang", PanelResponse::hang());
            NetworkRequest request = makeRequest("GET", panel.url(QStringLiteral("/hang")));
            request.transferTimeoutMs = 200;
            send(request);
        }) << QStringList {u"request_start"_qs,
                  u"request_finished unattributed_cancellation alive"_qs};
        QTest::newRow("route changed") << Scenario([](TestPanel &panel) {
            panel.setRoute("GET", "/hang", PanelResponse::hang());
            bool done = false;
            NetworkHandler::instance()->dispatch(makeRequest("GET", panel.url(u"/hang"_qs)),
                nullptr, [&done](const NetworkResult &) { done = true; });
            QNetworkReply *reply = replyInFlight();
            QVERIFY(reply);
            // The tracked reply is then aborted by abortInFlightRequests, which gives the
            // route_changed termination.
            NetworkHandler::instance()->trackReply(reply);
            NetworkHandler::abortInFlightRequests();
            QTRY_VERIFY(done);
        }) << QStringList {u"request_start"_qs, u"request_finished route_changed alive"_qs};
        // The request still completes, but the callback must not run, and the finished line
        // records the caller as gone.
        QTest::newRow("caller gone before the end") << Scenario([](TestPanel &panel) {
            panel.setRoute("GET", "/slow", PanelResponse::text("late").withDelay(300));
            auto context = std::make_unique<QObject>();
            NetworkHandler::instance()->dispatch(makeRequest("GET", panel.url(u"/slow"_qs)),
                context.get(), [](const NetworkResult &) { QFAIL("called back"); });
            QTRY_COMPARE(panel.requestCount("/slow"), 1);
            context.reset();
            // Waits until no unfinished reply remains, so the finished line is in the log before
            // the summary reads it.
            QTRY_VERIFY(!replyInFlight());
        }) << QStringList {u"request_start"_qs, u"request_finished completed gone"_qs};
        QTest::newRow("reply destroyed unfinished") << Scenario([](TestPanel &panel) {
            panel.setRoute("GET", "/hang", PanelResponse::hang());
            NetworkHandler::instance()->dispatch(makeRequest("GET", panel.url(u"/hang"_qs)),
                nullptr, [](const NetworkResult &) { QFAIL("called back"); });
            QNetworkReply *reply = replyInFlight();
            QVERIFY(reply);
            // Deleting the reply before it finishes gives its own termination word, and no
            // callback runs.
            delete reply;
        }) << QStringList {u"request_start"_qs,
                  u"request_finished reply_destroyed_before_finished alive"_qs};
        QTest::newRow("answer that is no JSON") << Scenario([](TestPanel &) {
            NetworkResult result;
            // The result is built by hand with an id, because every diagnostic line must name a
            // request; parsing the cut-off body writes the only line.
            result.requestId = QStringLiteral("77");
            result.body = "{\"a\":";
            QVERIFY(result.json().isNull());
        }) << QStringList {u"response_parse_failed"_qs};
    }

    void diagnosticLines()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QStringList, expected);

        // Drains the log first, so only the scenario's lines are compared.
        m_log.take();
        scenario(m_panel);
        // A failure inside the scenario returns only from the lambda; without this the summary
        // would be compared after a failure.
        if (QTest::currentTestFailed())
            return;
        QList<QJsonObject> events;
        QCOMPARE(diagnosticSummary(m_log, &events), expected);

        // Every line names its request; the start says how it was sent, the
        // end how it went.
        for (const QJsonObject &event : std::as_const(events)) {
            QVERIFY(!event.value(u"requestId").toString().isEmpty());
            const QString name = event.value(u"event").toString();
            QStringList keys;
            // QJsonObject keeps its keys sorted, so each list is written in alphabetical order and
            // must match exactly.
            if (name == QLatin1String("request_start"))
                keys = {u"asynchronous"_qs, u"attemptTimeoutMs"_qs, u"event"_qs, u"method"_qs,
                    u"requestId"_qs, u"routeRecovery"_qs, u"totalElapsedMs"_qs,
                    u"transferTimeoutMs"_qs, u"tunnelActive"_qs, u"url"_qs};
            else if (name == QLatin1String("response_parse_failed"))
                keys = {u"event"_qs, u"parseErrorCode"_qs, u"parseOffset"_qs, u"requestId"_qs};
            if (!keys.isEmpty())
                QCOMPARE(event.keys(), keys);
            // request_finished must carry at least these keys. The outcome is "success" only when
            // the termination is "completed", even when the caller was gone.
            if (name == QLatin1String("request_finished")) {
                for (const char *key : {"outcome", "layer", "durationMs", "httpStatus",
                         "qtErrorCode", "termination", "consumerAlive", "method", "url"})
                    QVERIFY2(event.contains(QLatin1String(key)), key);
                QCOMPARE(event.value(u"outcome").toString(),
                    event.value(u"termination") == QLatin1String("completed")
                        ? QStringLiteral("success")
                        : QStringLiteral("failure"));
            }
        }
    }

    void transportEndsWithTheApplicationObject()
    {
        // Runs requestInFlightAtExit in a child process, so destroying its application object
        // leaves this process alone. Exit code 0 means every step there passed.
        const ChildScenario::Result result =
            ChildScenario::run(QStringLiteral("requestInFlightAtExit"));
        QVERIFY2(result.finished, result.standardError.constData());
        QCOMPARE(result.exitCode, 0);
    }

    void sendBlockingIsInterruptedWhenTheApplicationQuits()
    {
        m_panel.setRoute("GET", "/hang", PanelResponse::hang());
        // The event loop is told to exit while the request hangs. In QNetworkReply's enum, 5 is
        // OperationCanceledError, and the user sees the time-out message.
        QTimer::singleShot(200, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        try {
            NetworkHandler::instance()->sendBlocking(
                makeRequest("GET", m_panel.url(QStringLiteral("/hang"))));
            QFAIL("no exception");
        } catch (const NetworkError &error) {
            QCOMPARE(error.qtErrorCode, 5);
            QCOMPARE(QByteArray(error.what()), QByteArray("Request interrupted"));
            QCOMPARE(error.userMessage(), QStringLiteral("Connection timed out"));
        }
    }
};

int main(int argc, char *argv[])
{
    // When the arguments name a child scenario, only that scenario runs and its code is returned.
    // This happens before the QCoreApplication here is made, because the scenario builds its own.
    if (const auto code = ChildScenario::runIfRequested(argc, argv, scenarios()))
        return *code;
    QCoreApplication app(argc, argv);
    TestNetworkHandler test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_networkhandler.moc"
