/*
 * Checks the route builder and the copying of the bundled rule-set resources into the
 * application's data directory. initTestCase resolves that directory once, and init deletes it
 * before every case, so each case starts without a rules folder and can assert that nothing was
 * created. Cases compare route rules by index, and published files by content against the resource
 * copies and by permission bits read with stat. Failure cases plant a file or folder in the way
 * and expect an empty directory result, exactly one log line, and an empty route when rules are
 * on.
 */
#include "appLog.h"
#include "config/route.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

// The route object and the publishing of the bundled rule sets into the data
// directory. Each test runs with its own XDG_DATA_HOME.
class TestRoute : public QObject {
    Q_OBJECT

private:
    // The writable AppDataLocation; rule sets are expected in its rules subfolder.
    QString m_dataRoot;
    AppLog m_log;

    // Options that differ from the defaults only in noRules, which is the inverse of the flag
    // given.
    static ProxyConfigOptions withRules(bool useRules)
    {
        ProxyConfigOptions options;
        options.noRules = !useRules;
        return options;
    }

    // Reads the resource copy of a rule set, or an empty array when the resource is missing, so a
    // later comparison with a published file fails instead of crashing.
    static QByteArray bundled(const QString &name)
    {
        QFile file(QStringLiteral(":/rules/") + name + QStringLiteral(".srs"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Only the permission bits, 07777 keeping setuid, setgid, sticky and rwx, or -1 when stat
    // fails, as for a missing file, so a check for 0600 then fails.
    static int modeOf(const QString &path)
    {
        struct stat info { };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                       : -1;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        // Resolved after the names are set, since the location is built from them.
        m_dataRoot = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(!m_dataRoot.isEmpty());
    }

    void init()
    {
        // Deleting the whole root lets cases assert that it does not exist afterwards.
        QDir(m_dataRoot).removeRecursively();
        m_log.take();
    }

    // The order of this list matters: the publishing case pairs declaration i with
    // ruleSetNames().at(i). Each resource must also begin with the same four header bytes.
    void bundledRuleSetsAreBinaryRuleSets()
    {
        // The "!" of one name must survive the build and the resource system.
        QCOMPARE(ruleSetNames(),
            (QStringList {u"geosite-cn"_qs, u"geosite-geolocation-cn"_qs,
                u"geosite-geolocation-!cn"_qs, u"geoip-cn"_qs}));
        for (const QString &name : ruleSetNames()) {
            const QByteArray data = bundled(name);
            // A missing resource fails here too, since an empty array does not start with the
            // header.
            QVERIFY2(data.startsWith(QByteArray("SRS\x01", 4)), qPrintable(name));
        }
    }

    // Without rule sets there are six fixed rules: sniff, a process-path rule, DNS hijack, private
    // addresses to direct, IPv6 rejected, and at index 5 a compound rule of three sub-rules.
    void withoutRules()
    {
        const QJsonObject route = buildRoute(QStringLiteral("proxy"), withRules(false));
        QVERIFY(!route.contains(u"rule_set"));
        const QJsonArray rules = route.value(u"rules").toArray();
        QCOMPARE(rules.size(), 6);
        QCOMPARE(rules.at(0).toObject(), (QJsonObject {{u"action"_qs, u"sniff"_qs}}));
        // The pattern is case-insensitive and matches the name with its space escaped anywhere in
        // the path.
        QCOMPARE(rules.at(1).toObject().value(u"process_path_regex").toString(),
            QStringLiteral("(?i).*Korvanta\\ VPN.*"));
        QCOMPARE(rules.at(2).toObject().value(u"action").toString(), QStringLiteral("hijack-dns"));
        QCOMPARE(rules.at(3).toObject(),
            (QJsonObject {{u"ip_is_private"_qs, true}, {u"outbound"_qs, u"direct"_qs}}));
        QCOMPARE(rules.at(4).toObject(),
            (QJsonObject {{u"ip_version"_qs, 6}, {u"action"_qs, u"reject"_qs}}));
        QCOMPARE(rules.at(5).toObject().value(u"rules").toArray().size(), 3);
        QCOMPARE(route.value(u"final").toString(), QStringLiteral("proxy"));
        QCOMPARE(route.value(u"auto_detect_interface"), QJsonValue(true));
        QCOMPARE(route.value(u"default_domain_resolver").toObject(),
            (QJsonObject {{u"server"_qs, u"alibaba"_qs}, {u"strategy"_qs, u"ipv4_only"_qs}}));
        QVERIFY2(!QFileInfo::exists(m_dataRoot), "no file is touched without rule use");
    }

    // An empty final tag passes through unchanged; each declaration points at its published file,
    // which must equal the resource byte for byte and be readable and writable by the owner alone.
    void withRulesPublishesIntoNewDirectory()
    {
        const QJsonObject route = buildRoute(QString(), withRules(true));
        QCOMPARE(route.value(u"final").toString(), QString());

        const QString directory = m_dataRoot + QStringLiteral("/rules");
        const QJsonArray declarations = route.value(u"rule_set").toArray();
        QCOMPARE(declarations.size(), 4);
        for (int i = 0; i < declarations.size(); ++i) {
            const QString name = ruleSetNames().at(i);
            const QString path = directory + u'/' + name + QStringLiteral(".srs");
            QCOMPARE(declarations.at(i).toObject(),
                (QJsonObject {{u"tag"_qs, name}, {u"type"_qs, u"local"_qs},
                    {u"format"_qs, u"binary"_qs}, {u"path"_qs, path}}));
            QCOMPARE(contentOf(path), bundled(name));
            QCOMPARE(modeOf(path), 0600);
        }

        // Rule sets add two rules after the six fixed ones: the two geosite sets together in one
        // and geoip in the other, both to direct; the geolocation-!cn set is named in neither of
        // these two.
        const QJsonArray rules = route.value(u"rules").toArray();
        QCOMPARE(rules.size(), 8);
        QCOMPARE(rules.at(6).toObject(),
            (QJsonObject {
                {u"rule_set"_qs, QJsonArray {u"geosite-cn"_qs, u"geosite-geolocation-cn"_qs}},
                {u"outbound"_qs, u"direct"_qs}}));
        QCOMPARE(rules.at(7).toObject(),
            (QJsonObject {
                {u"rule_set"_qs, QJsonArray {u"geoip-cn"_qs}}, {u"outbound"_qs, u"direct"_qs}}));
    }

    // Publishing twice: the second call must skip files whose content matches and rewrite only the
    // altered one, restoring its 0600 mode too. Back-dated timestamps show which files were
    // written.
    void unchangedFilesAreNotRewritten()
    {
        const QString directory = extractRuleSets(ruleSetNames());
        QVERIFY(!directory.isEmpty());

        // Date every file back, damage one, and widen another's mode.
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
        for (const QString &name : ruleSetNames()) {
            QFile file(directory + u'/' + name + QStringLiteral(".srs"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (name == u"geoip-cn") {
                // One byte at offset 10 is flipped by XOR 0x5a, so the content changes while the
                // size stays the same; a size comparison alone would not catch it.
                QVERIFY(file.seek(10));
                char byte = 0;
                QVERIFY(file.getChar(&byte));
                QVERIFY(file.seek(10));
                QVERIFY(file.putChar(char(byte ^ 0x5a)));
                // The mode becomes 0644, so the rewrite has to narrow it again.
                QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                    | QFileDevice::ReadGroup | QFileDevice::ReadOther));
            }
            // Closing flushes the write before the reopen; setting the time on a file with pending
            // writes could let the flush move the time forward again.
            file.close();
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }

        QCOMPARE(extractRuleSets(ruleSetNames()), directory);
        for (const QString &name : ruleSetNames()) {
            const QString path = directory + u'/' + name + QStringLiteral(".srs");
            const qint64 modified = QFileInfo(path).lastModified().toMSecsSinceEpoch();
            if (name == u"geoip-cn") {
                QVERIFY2(modified > old.toMSecsSinceEpoch(), "a changed file is rewritten");
                QCOMPARE(modeOf(path), 0600);
            } else {
                // Unchanged files keep the back-dated time exactly, which shows they were not
                // written.
                QCOMPARE(modified, old.toMSecsSinceEpoch());
            }
            QCOMPARE(contentOf(path), bundled(name));
        }
    }

    // Each row names an obstacle below the data root and the log prefix expected before the rules
    // path.
    void publishingFailures_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("logged");
        // A regular file where the folder belongs, and a folder where one rule set belongs.
        QTest::newRow("rules is a file") << QStringLiteral(
            "rules") << QStringLiteral("[Config] Failed to create rule directory:");
        QTest::newRow("target is a folder") << QStringLiteral("rules/geoip-cn.srs/")
                                            << QStringLiteral("[Config] Failed to publish rule:");
    }

    void publishingFailures()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, logged);
        const QString path = m_dataRoot + u'/' + obstacle;
        // A trailing slash means a folder: mkpath makes rules and a folder named like the geoip
        // file. Otherwise the root is made and an empty regular file named rules is created, so
        // the rules folder cannot be.
        if (obstacle.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(m_dataRoot));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Failure yields an empty directory string and exactly one log line, starting with the
        // prefix and then the rules path.
        QCOMPARE(extractRuleSets(ruleSetNames()), QString());
        const QStringList lines = m_log.take();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(logged + m_dataRoot + QStringLiteral("/rules")),
            qPrintable(lines.first()));
        // With rules on, a publishing failure empties the whole route rather than dropping only
        // the rule sets.
        QCOMPARE(buildRoute(QStringLiteral("proxy"), withRules(true)), QJsonObject());
        // Without rule use nothing is read or written, so nothing can fail.
        QVERIFY(!buildRoute(QStringLiteral("proxy"), withRules(false)).isEmpty());
    }

    // publishRuleSets false still declares four sets and eight rules, yet the data root stays
    // absent: declaring writes no file.
    void declaringWithoutPublishingWritesNothing()
    {
        ProxyConfigOptions options = withRules(true);
        options.publishRuleSets = false;
        const QJsonObject route = buildRoute(QStringLiteral("proxy"), options);
        QCOMPARE(route.value(u"rule_set").toArray().size(), 4);
        QCOMPARE(route.value(u"rules").toArray().size(), 8);
        QVERIFY(!QFileInfo::exists(m_dataRoot));
    }
};

QTEST_GUILESS_MAIN(TestRoute)
#include "tst_route.moc"
