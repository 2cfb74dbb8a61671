/*
 * Tests EndpointPool: the order in which it offers endpoints from failure marks and a pin, and how
 * it keeps the pin in the application settings as a "sha256:" digest of the endpoint text. The pin
 * is set by markSuccess, read back through pinnedEndpoint, and restored by a new pool that uses
 * the same key and list. The helpers read and write the raw stored value directly, so tests can
 * plant values before a pool is built and see what the pool leaves behind. init deletes the
 * settings file before every test. NoFileGrowth makes the pool's settings write fail, so the
 * migration-failure log line can be checked.
 */
#include "appLog.h"
#include "appSettings.h"
#include "network/endpointPool.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <csignal>
#include <optional>

#include <sys/resource.h>

namespace {

// The same key is given to every pool and used by the helpers, so each raw read or write here
// touches the value the pool manages.
const QString kKey = QStringLiteral("network/preferred/apiDomains");

// Gives an invalid QVariant when nothing is stored; the tests use that to tell a removed value
// from an empty one.
QVariant storedPin()
{
    return appSettings().value(kKey);
}

void storePin(const QString &value)
{
    // The local QSettings is destroyed at return, which writes the value out before the next pool
    // reads it.
    QSettings settings = appSettings();
    settings.setValue(kKey, value);
}

// Marks are readings of the pool's millisecond timer; spacing them makes
// their order certain.
void markFailures(EndpointPool &pool, const QStringList &oldestFirst)
{
    for (const QString &endpoint : oldestFirst) {
        pool.markFailure(endpoint);
        QTest::qWait(3);
    }
}

// "a b c" -> {"a", "b", "c"}
QStringList names(const char *spaced)
{
    // SkipEmptyParts makes names("") an empty list, which the data rows use for "no marks".
    return QString::fromLatin1(spaced).split(u' ', Qt::SkipEmptyParts);
}

// For its lifetime no file of this process may grow (root included):
// writes fail as on a full disk.
class NoFileGrowth {
public:
    // Keeps the hard limit and lowers only the soft limit to 0, so the destructor may raise it
    // again. With SIGXFSZ ignored, a write past the limit fails with an error instead of killing
    // the process.
    NoFileGrowth()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit none {0, m_previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    // Undoes the constructor's steps in reverse order: the limit first, then the saved signal
    // handler.
    ~NoFileGrowth()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    // Not copyable, so only one object restores the saved limit and handler.
    NoFileGrowth(const NoFileGrowth &) = delete;
    NoFileGrowth &operator=(const NoFileGrowth &) = delete;

private:
    rlimit m_previous {};
    void (*m_handler)(int) = nullptr;
};

} // namespace

// The order in which endpoints are tried, and the pin that survives restarts
// without the settings file ever naming an endpoint.
class TestEndpointPool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    }

    // Every test starts with nothing stored, so a pin or a removal seen later comes from that test
    // alone.
    void init() { QFile::remove(appSettings().fileName()); }

    void digestText()
    {
        const QString digest = EndpointPool::endpointDigest(QStringLiteral("api.example.invalid"));
        // 71 = 7 for "sha256:" + 64 lower-case hex digits of the 32-byte SHA-256 hash.
        QCOMPARE(digest.size(), 71);
        QVERIFY(digest.startsWith(QStringLiteral("sha256:")));
        QCOMPARE(digest,
            QStringLiteral("sha256:")
                + QString::fromLatin1(
                    QCryptographicHash::hash("api.example.invalid", QCryptographicHash::Sha256)
                        .toHex()));
        // The text itself, not a normalised form.
        QVERIFY(digest != EndpointPool::endpointDigest(QStringLiteral("API.example.invalid")));
    }

    void listIsTrimmedAndDeduplicated()
    {
        // " a " trims to "a" and merges with the next "a". The empty and blank entries are
        // dropped. "A" stays because the comparison is case-sensitive. First occurrences keep
        // their place.
        EndpointPool pool(kKey,
            {QStringLiteral(" a "), QStringLiteral("a"), QString(), QStringLiteral("A"),
                QStringLiteral("  ")});
        QCOMPARE(pool.endpoints(), (QStringList {QStringLiteral("a"), QStringLiteral("A")}));
        QCOMPARE(pool.orderedEndpoints(), pool.endpoints());
        QVERIFY(pool.pinnedEndpoint().isEmpty());
    }

    void orderByFailure_data()
    {
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QStringList>("failedOldestFirst");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no marks, no pin") << QString() << names("") << names("a b c d");
        QTest::newRow("pin first") << QStringLiteral("c") << names("") << names("c a b d");
        QTest::newRow("pin, two marks") << QStringLiteral("c") << names("b a") << names("c d b a");
        QTest::newRow("marked pin loses precedence")
            << QStringLiteral("c") << names("c") << names("a b d c");
        QTest::newRow("all marked: oldest first, pin ignored")
            << QStringLiteral("a") << names("d a c b") << names("d a c b");
    }

    void orderByFailure()
    {
        QFETCH(QString, pinned);
        QFETCH(QStringList, failedOldestFirst);
        QFETCH(QStringList, expected);

        EndpointPool pool(kKey, names("a b c d"));
        if (!pinned.isEmpty())
            pool.markSuccess(pinned);
        markFailures(pool, failedOldestFirst);
        QCOMPARE(pool.orderedEndpoints(), expected);
        // pinnedEndpoint still reports the pin when it is marked; the mark only moves it in the
        // order.
        QCOMPARE(pool.pinnedEndpoint(), pinned);
    }

    void successPinsAndClearsTheMark()
    {
        EndpointPool pool(kKey, {QStringLiteral("a"), QStringLiteral("b")});
        pool.markFailure(QStringLiteral("b"));
        pool.markSuccess(QStringLiteral("b"));
        QVERIFY(!pool.hasFailureMark(QStringLiteral("b")));
        QCOMPARE(pool.pinnedEndpoint(), QStringLiteral("b"));
        // The stored value is the digest, not the endpoint text.
        QCOMPARE(storedPin().toString(), EndpointPool::endpointDigest(QStringLiteral("b")));
        // The file never names the endpoint.
        QFile file(appSettings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // "=b\n" would be an INI line that stores b as plain text.
        QVERIFY(!file.readAll().contains("=b\n"));
    }

    void successOfThePinnedEndpointWritesNothing()
    {
        EndpointPool pool(kKey, {QStringLiteral("a"), QStringLiteral("b")});
        pool.markSuccess(QStringLiteral("a"));
        pool.markFailure(QStringLiteral("a"));
        // The sentinel overwrites the stored digest behind the pool's back. If the second
        // markSuccess wrote anything, the sentinel would be gone, yet the mark must still clear.
        storePin(QStringLiteral("sha256:sentinel"));
        pool.markSuccess(QStringLiteral("a"));
        QVERIFY(!pool.hasFailureMark(QStringLiteral("a")));
        QCOMPARE(storedPin().toString(), QStringLiteral("sha256:sentinel"));
    }

    void unknownEndpointsAreIgnored()
    {
        EndpointPool pool(kKey, {QStringLiteral("a")});
        // "z" is not in the list, so neither call sets a pin, a mark or a stored value.
        pool.markSuccess(QStringLiteral("z"));
        pool.markFailure(QStringLiteral("z"));
        QVERIFY(pool.pinnedEndpoint().isEmpty());
        QVERIFY(!pool.hasFailureMark(QStringLiteral("z")));
        QVERIFY(!storedPin().isValid());
    }

    void pinSurvivesRestart()
    {
        {
            EndpointPool pool(kKey, {QStringLiteral("a"), QStringLiteral("b")});
            pool.markSuccess(QStringLiteral("b"));
        }
        // The inner scope has destroyed the first pool, so this one learns the pin only from the
        // settings.
        EndpointPool restarted(kKey, {QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(restarted.pinnedEndpoint(), QStringLiteral("b"));
        QCOMPARE(
            restarted.orderedEndpoints(), (QStringList {QStringLiteral("b"), QStringLiteral("a")}));
    }

    // A pin whose endpoint is missing from the current list (a document that
    // names other hosts for a while) is kept, not forgotten.
    void pinIsKeptWhileItsEndpointIsAbsent()
    {
        EndpointPool pool(kKey, {QStringLiteral("a"), QStringLiteral("b")});
        pool.markSuccess(QStringLiteral("b"));
        pool.markFailure(QStringLiteral("a"));
        const QString digest = storedPin().toString();

        // b leaves the list: the pin is no longer reported, a keeps its mark because it stays, and
        // the stored digest is left as it was.
        pool.setEndpoints({QStringLiteral("a"), QStringLiteral("c")});
        QVERIFY(pool.pinnedEndpoint().isEmpty());
        QVERIFY(pool.hasFailureMark(QStringLiteral("a")));
        QCOMPARE(storedPin().toString(), digest);

        storePin(digest); // unchanged; any write would show as a new value below
        pool.setEndpoints({QStringLiteral("c"), QStringLiteral("b")});
        // b comes back and its digest matches the stored one, so the pin returns. a has left the
        // list, so its mark is gone, and the order is b then c.
        QCOMPARE(pool.pinnedEndpoint(), QStringLiteral("b"));
        QVERIFY(!pool.hasFailureMark(QStringLiteral("a")));
        QCOMPARE(pool.orderedEndpoints(), (QStringList {QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(storedPin().toString(), digest);
    }

    void storedValueAtConstruction_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("afterwards");
        QTest::addColumn<QString>("pinned");

        const QString digestOfB = EndpointPool::endpointDigest(QStringLiteral("b"));
        QTest::newRow("nothing stored") << QString() << QVariant() << QString();
        QTest::newRow("valid digest") << digestOfB << QVariant(digestOfB) << QStringLiteral("b");
        QTest::newRow("digest of an absent endpoint")
            << EndpointPool::endpointDigest(QStringLiteral("z"))
            << QVariant(EndpointPool::endpointDigest(QStringLiteral("z"))) << QString();
        // mid(7) drops "sha256:"; hex in upper case is not accepted as a digest, so the value is
        // removed and no pin results.
        QTest::newRow("upper-case digest is removed")
            << QStringLiteral("sha256:") + digestOfB.mid(7).toUpper() << QVariant() << QString();
        QTest::newRow("short digest is removed")
            << QStringLiteral("sha256:abc") << QVariant() << QString();
        // A plain endpoint name is replaced by its digest and pins b.
        QTest::newRow("legacy endpoint is converted")
            << QStringLiteral("b") << QVariant(digestOfB) << QStringLiteral("b");
        // Not "sha256:" to the letter, so an endpoint text of earlier versions.
        const QString upperPrefix = QStringLiteral("SHA256:") + digestOfB.mid(7);
        QTest::newRow("upper-case prefix counts as legacy")
            << upperPrefix << QVariant(EndpointPool::endpointDigest(upperPrefix)) << QString();
    }

    void storedValueAtConstruction()
    {
        QFETCH(QString, stored);
        QFETCH(QVariant, afterwards);
        QFETCH(QString, pinned);

        // An empty row value means nothing is planted, so the pool starts with no stored value.
        if (!stored.isEmpty())
            storePin(stored);
        EndpointPool pool(kKey, {QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(pool.pinnedEndpoint(), pinned);
        const QVariant value = storedPin();
        // Validity is compared first, because an expected removal has no string to compare.
        QCOMPARE(value.isValid(), afterwards.isValid());
        if (afterwards.isValid())
            QCOMPARE(value.toString(), afterwards.toString());
    }

    // The converted pin cannot be written back (here no file may grow, as
    // on a full disk): the pool still uses it for this run, and says so.
    void failedMigrationIsLogged()
    {
        // The plain name "b" is stored before the limit is set, so only the pool's write of the
        // converted digest fails.
        storePin(QStringLiteral("b"));
        AppLog log;
        // Drains what was logged before, so only the pool's lines are compared.
        log.take();
        // The optional lets the pool be built inside the NoFileGrowth scope and still be checked
        // after the limit is lifted.
        std::optional<EndpointPool> pool;
        {
            const NoFileGrowth noGrowth;
            pool.emplace(kKey, QStringList {QStringLiteral("a"), QStringLiteral("b")});
        }
        QCOMPARE(pool->pinnedEndpoint(), QStringLiteral("b"));
        QCOMPARE(log.take(),
            QStringList {u"[Network][EndpointPool]: unable to migrate legacy endpoint preference"_qs});
    }
};

// Runs the test object under a QCoreApplication, which appSettings needs for the organisation and
// application names.
QTEST_GUILESS_MAIN(TestEndpointPool)
#include "tst_endpointpool.moc"
