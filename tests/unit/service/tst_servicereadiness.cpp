// The readiness budget of a start: a core that never finishes starting and
// a core whose Clash API refuses the route each end the attempt after one
// minute. Each row runs as a test of its own, so that both minutes pass side
// by side.
#include "fakeClashApi.h"
#include "fakeCoreControl.h"
#include "serviceFixture.h"

using namespace Qt::Literals::StringLiterals;

class TestServiceReadiness : public QObject {
    Q_OBJECT

    FakeCore m_core;

private slots:
    void initTestCase() { ServiceFixture::setUpProcess(); }

    void budgetRunsOut_data()
    {
        QTest::addColumn<int>("coreState");
        QTest::addColumn<int>("selectorStatus");
        QTest::addColumn<QString>("expected");
        QTest::newRow("core stays starting")
            << 1 << 204 << u"sing-box did not finish startup within one minute"_s;
        QTest::newRow("selector refuses")
            << 2 << 404 << u"VPN service did not accept the selected route"_s;
    }
    void budgetRunsOut()
    {
        QFETCH(int, coreState);
        QFETCH(int, selectorStatus);
        QFETCH(QString, expected);
        m_core.reset();
        fakecore_set_state_after_start(coreState, coreState, -1);
        m_core.clashApi().setAnswer({selectorStatus, 0});

        ServiceFixture fixture;
        QVERIFY(fixture.signIn());
        service *connection = fixture.createService();
        QVERIFY(fixture.selectRoutes(fixture.subscriptionUrl(u"alpha"_s), {u"Tokyo VIP 1"_s}));
        ServiceSignals seen(connection);
        fixture.log.take();
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!seen.failures.isEmpty(), 90000);
        QCOMPARE(seen.failures, QStringList({expected}));
        QVERIFY(!connection->isConnected());
        QVERIFY(!connection->connectionTransitionActive());

        // Polls follow 600, 1400, 3000, 5000 and then every 8000 ms: about
        // eleven runs in the minute. A core that is not ready is never asked
        // to take the route; a ready one is asked at every run, each request
        // limited to 5000 ms.
        const QList<QJsonObject> events = connectionEvents(fixture.log.take());
        const QList<QJsonObject> attempts = eventsNamed(events, u"readiness_attempt"_s);
        QVERIFY2(attempts.size() >= 9 && attempts.size() <= 12, qPrintable(QString::number(attempts.size())));
        for (qsizetype i = 0; i < attempts.size(); ++i) {
            QCOMPARE(attempts.at(i).value(u"retry"_s).toInt(), int(i));
            QVERIFY(attempts.at(i).value(u"requestTimeoutMs"_s).toInt() <= 5000);
        }
        // The service's own record of each request it sent, logged before the
        // failure: the fake may never see the last one, which the end of the
        // budget can cut before it arrives.
        const QList<QJsonObject> selections = eventsNamed(events, u"selector_result"_s);
        QCOMPARE(selections.size(), coreState == 2 ? attempts.size() : 0);
        qsizetype answered = 0;
        for (const QJsonObject &selection : selections) {
            const QJsonObject request = selection.value(u"request"_s).toObject();
            QCOMPARE(request.value(u"startupVerification"_s).toBool(), true);
            QVERIFY2(request.value(u"result"_s).toString() != u"accepted"_s, qPrintable(request.value(u"result"_s).toString()));
            if (request.value(u"httpStatus"_s).toInt() == selectorStatus)
                ++answered;
        }
        // Every answer the service read came from the fake, and the fake saw
        // nothing the service did not send.
        const qsizetype received = m_core.clashApi().requests().size();
        QVERIFY2(received >= answered && received <= selections.size(),
            qPrintable(u"%1 answered, %2 received, %3 sent"_s.arg(answered).arg(received).arg(selections.size())));
    }
};

QTEST_GUILESS_MAIN(TestServiceReadiness)
#include "tst_servicereadiness.moc"
