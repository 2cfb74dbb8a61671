/*
 * Tests the announcement handler against a local test panel. The tests cover how announcement JSON
 * is read, the list request URLs, how the page and pop-up lists are filled and ordered, and what
 * each kind of answer does to the page list and to the fetch log. They also check refusal when
 * signed out, one pop-up request per token, dropping of answers that arrive after the session
 * changed, and refusal of a second blocking fetch. The panel and its two accounts are set up once.
 * Each test gets a fresh handler wired as start-up wires it, so signing in queues a pop-up fetch
 * and signing out clears the lists. cleanup signs out, destroys the handler and clears the panel
 * records and the log, so no test sees another's requests or records.
 */
#include "appLog.h"
#include "appSettings.h"
#include "backend/announcementHandler.h"
#include "backend/authHandler.h"
#include "directApiTransport.h"
#include "panelAccounts.h"
#include "panelAnnouncements.h"
#include "signalRecorder.h"
#include "startupWiring.h"
#include "testPanel.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Both accounts registered in initTestCase share kPassword; signIn uses kEmail unless told
// otherwise.
const QString kEmail = u"ann@example.com"_s;
const QString kPassword = u"correct horse battery"_s;
const QString kOtherEmail = u"bob@example.com"_s;

using Flags = PanelAnnouncements::Flags;

// The "[Announcement][FetchDiagnostic]: " records among log lines, as JSON.
QList<QJsonObject> fetchRecords(const QStringList &lines)
{
    // Must match the handler's log prefix exactly; other lines are skipped, and a remainder that
    // is not a JSON object yields an empty QJsonObject rather than an error.
    const QString prefix = u"[Announcement][FetchDiagnostic]: "_s;
    QList<QJsonObject> records;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            records.append(QJsonDocument::fromJson(line.mid(prefix.size()).toUtf8()).object());
    }
    return records;
}

// Titles are taken in the handler's index order, so a comparison checks ordering as well as
// membership.
QStringList titles(const AnnouncementHandler &handler, bool popup)
{
    QStringList result;
    const int count = popup ? handler.popupAnnouncementCount() : handler.pageAnnouncementCount();
    for (int i = 0; i < count; ++i) {
        const QVariantMap item =
            popup ? handler.getPopupAnnouncement(i) : handler.getPageAnnouncement(i);
        result.append(item.value(u"title"_s).toString());
    }
    return result;
}

} // namespace

// The announcement lists against the test panel, with the session signals
// wired as start-up wires them.
class TestAnnouncements : public QObject {
    Q_OBJECT

    TestPanel m_panel;
    std::unique_ptr<PanelAccounts> m_accounts;
    std::unique_ptr<PanelAnnouncements> m_announcements;
    std::unique_ptr<DirectApiTransport> m_transport;
    std::unique_ptr<AnnouncementHandler> m_handler;
    AppLog m_log;

    // A single instance is shared by every test, which is why cleanup must sign out before the
    // next test starts.
    AuthHandler *auth() const { return AuthHandler::instance(); }

    void signIn(const QString &email = kEmail)
    {
        QVERIFY(auth()->login(email, kPassword));
        QVERIFY(auth()->isLoggedIn());
    }

    // Only requests whose query carries popup=true are counted; page fetches leave that item out,
    // as requestUrl checks.
    int popupRequests() const
    {
        int count = 0;
        for (const PanelRequest &request : m_panel.requests(PanelAnnouncements::kPath)) {
            if (request.queryItems().queryItemValue(u"popup"_s) == u"true"_s)
                ++count;
        }
        return count;
    }

    // Signs in and waits for the pop-up fetch that start-up queues then.
    void signInAndFetchPopups()
    {
        // The spy exists before signIn so that a change emitted during the login call is still
        // caught; the wait fails the test after 5 seconds without one.
        QSignalSpy popups(m_handler.get(), &AnnouncementHandler::popupAnnouncementsChanged);
        signIn();
        QVERIFY(popups.wait(5000));
    }

private slots:
    void initTestCase()
    {
        // The settings file name follows these names, so removing it below starts each run with
        // fresh settings.
        QCoreApplication::setOrganizationName(u"korvanta"_s);
        QCoreApplication::setApplicationName(u"korvanta"_s);
        // Set before any transport is built so that requests to the panel are verified against the
        // panel's own CA.
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
        QFile::remove(appSettings().fileName());
        QVERIFY2(m_panel.listen(), qPrintable(m_panel.errorText()));
        m_accounts = std::make_unique<PanelAccounts>(&m_panel);
        // Two accounts let tests switch from one session to another with a different email.
        for (const auto &[id, email] : {std::pair {7, kEmail}, std::pair {8, kOtherEmail}}) {
            PanelAccounts::Account account;
            account.id = id;
            account.email = email;
            account.password = kPassword;
            m_accounts->addAccount(account);
        }
        m_transport = std::make_unique<DirectApiTransport>(m_panel.origin());
    }

    void init()
    {
        // Recreated per test so that delays and lists set by an earlier test do not carry over,
        // while the panel keeps listening.
        m_announcements = std::make_unique<PanelAnnouncements>(&m_panel);
        m_handler = std::make_unique<AnnouncementHandler>();
        // Without this wiring, sign-in would queue no pop-up fetch and sign-out would not empty
        // the lists.
        StartupWiring::connectAnnouncements(m_handler.get());
    }

    void cleanup()
    {
        auth()->logout();
        m_handler.reset();
        // Lets already queued events run before the request records are cleared, so they are not
        // counted in the next test.
        QTest::qWait(20);
        m_panel.clearRecords();
        // Drains the log so that fetchRecords in the next test sees only that test's lines.
        m_log.take();
    }

    void reading_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QVariantMap>("expected");
        // An empty object reads to zero id, empty strings, false flags and zero times.
        const QVariantMap defaults {{u"id"_s, 0}, {u"title"_s, QString()}, {u"content"_s, QString()},
            {u"show"_s, false}, {u"pinned"_s, false}, {u"popup"_s, false}, {u"created_at"_s, 0.0},
            {u"updated_at"_s, 0.0}};
        QTest::newRow("empty") << QJsonObject() << defaults;
        QVariantMap full = defaults;
        // insert overwrites the defaults; times come back as doubles even when the JSON holds
        // integers.
        full.insert({{u"id"_s, 12}, {u"title"_s, u"T"_s}, {u"content"_s, u"C"_s},
            {u"show"_s, true}, {u"pinned"_s, true}, {u"popup"_s, true},
            {u"created_at"_s, 1735689600.0}, {u"updated_at"_s, 1735689600123.0}});
        QTest::newRow("full") << QJsonObject {{u"id"_s, 12}, {u"title"_s, u"T"_s},
            {u"content"_s, u"C"_s}, {u"show"_s, true}, {u"pinned"_s, true}, {u"popup"_s, true},
            {u"created_at"_s, 1735689600}, {u"updated_at"_s, qint64(1735689600123)}} << full;
        // Flags are JSON true only; an id must be whole and within 32 bits.
        QTest::newRow("other types") << QJsonObject {{u"id"_s, 1.5}, {u"title"_s, 7},
            {u"show"_s, u"true"_s}, {u"pinned"_s, 1}, {u"popup"_s, QJsonValue::Null}} << defaults;
        // 2147483648 is one past the largest 32-bit signed value, so the id falls back to 0.
        QTest::newRow("id beyond 32 bits")
            << QJsonObject {{u"id"_s, qint64(2147483648)}} << defaults;
    }

    void reading()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QVariantMap, expected);
        QCOMPARE(announcementVariantMap(API::Announcement::fromJson(json)), expected);
    }

    void requestUrl()
    {
        // page and size always appear in that order; popup=true is appended only when asked, and a
        // negative page is passed through unchanged.
        QCOMPARE(announcementListUrl(1, 50, false).path(), u"/v1/public/announcement/list"_s);
        QCOMPARE(announcementListUrl(1, 50, false).query(), u"page=1&size=50"_s);
        QCOMPARE(announcementListUrl(-2, 10, true).query(), u"page=-2&size=10&popup=true"_s);
    }

    void lists_data()
    {
        QTest::addColumn<QJsonArray>("announcements");
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("popups");
        QTest::newRow("pinned first, stable")
            << QJsonArray {PanelAnnouncements::item(1, u"first"_s),
                   PanelAnnouncements::item(2, u"second"_s, Flags {.pinned = true}),
                   PanelAnnouncements::item(3, u"third"_s),
                   PanelAnnouncements::item(4, u"fourth"_s, Flags {.pinned = true})}
            << QStringList {u"second"_s, u"fourth"_s, u"first"_s, u"third"_s} << QStringList {};
        QTest::newRow("hidden ones in neither list")
            << QJsonArray {PanelAnnouncements::item(1, u"hidden"_s,
                               Flags {.show = false, .pinned = true, .popup = true}),
                   PanelAnnouncements::item(2, u"popup"_s, Flags {.popup = true}),
                   PanelAnnouncements::item(3, u"pinned popup"_s, Flags {.pinned = true, .popup = true}),
                   PanelAnnouncements::item(4, u"plain"_s)}
            << QStringList {u"pinned popup"_s, u"popup"_s, u"plain"_s}
            << QStringList {u"popup"_s, u"pinned popup"_s};
    }

    // The page list shows every shown announcement, pinned ones first; the
    // pop-up list the shown pop-ups in the panel's order.
    void lists()
    {
        QFETCH(QJsonArray, announcements);
        QFETCH(QStringList, page);
        QFETCH(QStringList, popups);
        // The list is set before signing in so that the pop-up fetch triggered by sign-in already
        // sees it.
        m_announcements->setAnnouncements(announcements);
        signInAndFetchPopups();
        QCOMPARE(titles(*m_handler, true), popups);

        QSignalSpy pageChanged(m_handler.get(), &AnnouncementHandler::pageAnnouncementsChanged);
        // The fetch blocks until the answer is handled, so the change signal has already fired
        // once it returns.
        QVERIFY(m_handler->fetchPageAnnouncements());
        QCOMPARE(pageChanged.count(), 1);
        QCOMPARE(titles(*m_handler, false), page);
        QVERIFY(m_handler->hasFetchedPageAnnouncements());
        // Indexes below zero or at the count give an empty map instead of failing.
        QVERIFY(m_handler->getPageAnnouncement(-1).isEmpty());
        QVERIFY(m_handler->getPageAnnouncement(m_handler->pageAnnouncementCount()).isEmpty());

        // Already there for this account: no request, whatever page is asked.
        const int requests = m_panel.requestCount(PanelAnnouncements::kPath);
        // A page and size that differ from the first fetch still send nothing, because a list
        // already fetched for this account is kept.
        QVERIFY(m_handler->ensurePageAnnouncements(2, 10));
        QCOMPARE(m_panel.requestCount(PanelAnnouncements::kPath), requests);
        QCOMPARE(pageChanged.count(), 1);

        // A sign-out empties both lists, and the next account fetches anew.
        auth()->logout();
        // The wiring clears both lists synchronously on logout.
        QCOMPARE(m_handler->pageAnnouncementCount(), 0);
        QCOMPARE(m_handler->popupAnnouncementCount(), 0);
        QVERIFY(!m_handler->hasFetchedPageAnnouncements());
        signIn(kOtherEmail);
        QVERIFY(m_handler->ensurePageAnnouncements());
        // Two more requests are expected: the pop-up fetch queued by the new sign-in and the page
        // fetch from ensure. QTRY waits because they may not have been sent yet.
        QTRY_COMPARE(m_panel.requestCount(PanelAnnouncements::kPath), requests + 2);
    }

    void answers_data()
    {
        QTest::addColumn<PanelResponse>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("events");
        // A 200 answer without data still counts as success and empties the list; the missing
        // array is logged, yet the fetch finishes as completed.
        QTest::newRow("success without list")
            << PanelResponse::json(QJsonObject {{u"code"_s, 200}, {u"msg"_s, u"success"_s}})
            << true << QString()
            << QStringList {u"fetch_started"_s, u"response_parse_failed:announcements_array_required"_s,
                   u"fetch_finished:completed"_s};
        // Here msg "success" with code 500 and an empty array still returns true.
        QTest::newRow("success with another code")
            << PanelResponse::json(QJsonObject {{u"code"_s, 500}, {u"msg"_s, u"success"_s},
                   {u"data"_s, QJsonObject {{u"announcements"_s, QJsonArray()}}}})
            << true << QString()
            << QStringList {u"fetch_started"_s, u"fetch_finished:completed"_s};
        QTest::newRow("not JSON")
            << PanelResponse::text("<html>") << false << u"Failed to fetch announcements"_s
            << QStringList {u"fetch_started"_s, u"response_parse_failed:json_object_required"_s,
                   u"fetch_finished:backend_rejected"_s};
        QTest::newRow("refused")
            << PanelResponse::json(QJsonObject {{u"code"_s, 500}, {u"msg"_s, u"busy"_s}}) << false
            << u"busy"_s
            << QStringList {u"fetch_started"_s, u"fetch_finished:backend_rejected"_s};
        // A 401 is reported as a network failure with the expired-session message.
        QTest::newRow("expired session")
            << PanelResponse::empty(401) << false
            << u"Authentication expired, please log in again"_s
            << QStringList {u"fetch_started"_s, u"fetch_finished:network_failure"_s};
    }

    // What each answer does to the page list and what the log records.
    void answers()
    {
        QFETCH(PanelResponse, answer);
        QFETCH(bool, result);
        QFETCH(QString, failure);
        QFETCH(QStringList, events);
        // A one-item list is fetched first so the outcome is visible: a failure leaves count 1,
        // and each success row answers with no items, leaving 0.
        m_announcements->setAnnouncements({PanelAnnouncements::item(1, u"kept"_s)});
        signInAndFetchPopups();
        QVERIFY(m_handler->fetchPageAnnouncements());
        // Drops the records of the set-up fetches so that only the fetch under test is compared.
        m_log.take();

        // From here on, every GET on the announcement path gets this answer instead of the list.
        m_panel.setRoute("GET", PanelAnnouncements::kPath, answer);
        QSignalSpy failed(m_handler.get(), &AnnouncementHandler::operationFailed);
        SignalRecorder recorder(m_handler.get());
        QCOMPARE(m_handler->fetchPageAnnouncements(), result);
        QVERIFY(!m_handler->isLoading());
        // Only the first signal's text is compared; no signal maps to an empty string, which
        // matches the success rows.
        QCOMPARE(failed.isEmpty() ? QString() : failed.at(0).at(0).toString(), failure);
        // A failure keeps the list as it was; a success replaces it.
        QCOMPARE(m_handler->pageAnnouncementCount(), result ? 0 : 1);
        QCOMPARE(recorder.names().contains(u"pageAnnouncementsChanged"_s), result);

        QStringList seen;
        for (const QJsonObject &record : fetchRecords(m_log.take())) {
            const QString reason = record.value(u"reason"_s).toString();
            // Builds strings such as "fetch_finished:completed", or just the event when no reason
            // is logged.
            seen.append(record.value(u"event"_s).toString()
                + (reason.isEmpty() ? QString() : QLatin1Char(':') + reason));
            QVERIFY(!record.value(u"popup"_s).toBool());
            QVERIFY(record.value(u"fetchId"_s).isString());
            // Each record of a page fetch has popup false, a string fetchId and the default page
            // 1, size 50 URL.
            QVERIFY(record.value(u"url"_s).toString().endsWith(u"page=1&size=50"_s));
        }
        QCOMPARE(seen, events);
    }

    void notSignedIn()
    {
        QSignalSpy failed(m_handler.get(), &AnnouncementHandler::operationFailed);
        // Without a session, the fetch fails at once and emits "Not logged in" exactly once.
        QVERIFY(!m_handler->fetchPageAnnouncements());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), u"Not logged in"_s);
        // The 50 ms wait gives the asynchronous pop-up fetch time to send a request, if it were
        // going to.
        m_handler->fetchPopupAnnouncementsAsync(1, 10);
        QTest::qWait(50);
        QCOMPARE(m_panel.requestCount(PanelAnnouncements::kPath), 0);

        // Clearing lists that hold nothing announces nothing.
        SignalRecorder recorder(m_handler.get());
        m_handler->clearAnnouncements();
        QCOMPARE(recorder.names(), QStringList());
    }

    // A sign-in followed by a restored session with the same token, before
    // the answer arrives, asks once.
    void onePopupRequestPerToken()
    {
        m_announcements->setAnnouncements(
            {PanelAnnouncements::item(1, u"news"_s, Flags {.popup = true})});
        // The 200 ms delay keeps the first answer pending while sessionRestored fires, so the
        // second trigger meets an outstanding request for the same token.
        m_announcements->setDelayMs(200);
        QSignalSpy popups(m_handler.get(), &AnnouncementHandler::popupAnnouncementsChanged);
        signIn();
        emit auth()->sessionRestored();
        QVERIFY(popups.wait(5000));
        // Waits past the delay so that a second request, had one been sent, would already be
        // counted.
        QTest::qWait(300);
        QCOMPARE(popupRequests(), 1);
        QCOMPARE(popups.count(), 1);
        QCOMPARE(titles(*m_handler, true), QStringList {u"news"_s});

        // Once answered, the same token may ask again.
        emit auth()->sessionRestored();
        // With no answer outstanding, restoring the same token sends a fresh pop-up request.
        QTRY_COMPARE(popupRequests(), 2);
    }

    // An answer for a session that has ended or changed fills no list.
    void lateAnswersAreDropped()
    {
        m_announcements->setAnnouncements(
            {PanelAnnouncements::item(1, u"ann's news"_s, Flags {.popup = true})});
        // The 300 ms delay holds the first account's pop-up answer until after the switch to the
        // second account.
        m_announcements->setDelayMs(300);

        // The pop-up answer arrives after Ann signed out and Bob signed in.
        QSignalSpy popups(m_handler.get(), &AnnouncementHandler::popupAnnouncementsChanged);
        signIn();
        QTRY_COMPARE(popupRequests(), 1);
        auth()->logout();
        // The second account's fetch returns no items, so the single change counted comes from
        // that fetch, and the list stays empty once the late answer is dropped.
        m_announcements->setAnnouncements({});
        signIn(kOtherEmail);
        QTRY_COMPARE(popupRequests(), 2);
        QTRY_COMPARE(popups.count(), 1);
        // Waits past the delay so that both answers have arrived before the count is checked
        // again.
        QTest::qWait(400);
        QCOMPARE(popups.count(), 1);
        QCOMPARE(m_handler->popupAnnouncementCount(), 0);
        QStringList outcomes;
        for (const QJsonObject &record : fetchRecords(m_log.take())) {
            if (record.value(u"event"_s).toString() == u"fetch_finished"_s)
                outcomes.append(record.value(u"outcome"_s).toString() + QLatin1Char(':')
                    + record.value(u"reason"_s).toString());
        }
        // The first account's answer finishes ignored because the session changed, before the
        // second account's success.
        QCOMPARE(outcomes, (QStringList {u"ignored:auth_changed"_s, u"success:completed"_s}));

        // The page fetch that waits while Bob signs out.
        m_announcements->setAnnouncements({PanelAnnouncements::item(2, u"bob's news"_s)});
        // Fires during the blocking page fetch, while the delayed answer is still pending.
        QTimer::singleShot(100, this, [this] { auth()->logout(); });
        QSignalSpy failed(m_handler.get(), &AnnouncementHandler::operationFailed);
        // The sign-out makes the fetch return false without operationFailed, and the list is not
        // marked as fetched.
        QVERIFY(!m_handler->fetchPageAnnouncements());
        QVERIFY(!m_handler->isLoading());
        QCOMPARE(failed.count(), 0);
        QCOMPARE(m_handler->pageAnnouncementCount(), 0);
        QVERIFY(!m_handler->hasFetchedPageAnnouncements());
        const QList<QJsonObject> records = fetchRecords(m_log.take());
        QVERIFY(!records.isEmpty());
        QCOMPARE(records.last().value(u"reason"_s).toString(), u"auth_changed"_s);
    }

    // A second blocking fetch while one waits is refused without a word.
    void secondFetchWhileLoading()
    {
        m_announcements->setAnnouncements({PanelAnnouncements::item(1, u"one"_s)});
        signInAndFetchPopups();
        // The delay is set after the pop-up fetch, so only the page fetches below wait.
        m_announcements->setDelayMs(200);
        bool second = true;
        // The timer fires while the first blocking fetch is still waiting, so the nested call
        // finds isLoading true and must return false.
        QTimer::singleShot(50, this, [this, &second] {
            QVERIFY(m_handler->isLoading());
            second = m_handler->fetchPageAnnouncements();
        });
        QSignalSpy failed(m_handler.get(), &AnnouncementHandler::operationFailed);
        QVERIFY(m_handler->fetchPageAnnouncements());
        QVERIFY(!second);
        QCOMPARE(failed.count(), 0);
        // The first fetch still completes and fills the list with its one item.
        QCOMPARE(m_handler->pageAnnouncementCount(), 1);
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestAnnouncements)
#include "tst_announcements.moc"
