/*
 * Writes each matrix configuration to a file and runs the core binary's check command on it,
 * failing a row on any non-zero exit. The rows and the build come from ConfigCases, so this test
 * covers exactly the combinations of the shape test. check merges the core's output streams, and
 * its failure message shows that output together with the full configuration.
 */
#include "configCases.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTest>

// Every configuration the builder makes must be one the pinned core accepts:
// `sing-box check` over the same combinations as the shape test.
class TestConfigCheck : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_fixtures;

    void check(const QJsonObject &config, const QString &name)
    {
        const QString path = m_fixtures.filePath(QStringLiteral("config.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(config).toJson());
        file.close();

        QProcess core;
        core.setProcessChannelMode(QProcess::MergedChannels);
        // The command path is fixed at build time by a macro; merged channels put errors and
        // normal output in a single readAll.
        core.start(QStringLiteral(KORVANTA_SINGBOX_COMMAND_PATH),
            {QStringLiteral("check"), QStringLiteral("-c"), path});
        // A core that fails to finish within 60 s fails the row with QProcess's error text.
        QVERIFY2(core.waitForFinished(60000), qPrintable(core.errorString()));
        const QByteArray output = core.readAll();
        QVERIFY2(core.exitStatus() == QProcess::NormalExit && core.exitCode() == 0,
            qPrintable(name + QStringLiteral(": ") + QString::fromUtf8(output) + u'\n'
                + QString::fromUtf8(QJsonDocument(config).toJson())));
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        QVERIFY(m_fixtures.isValid());
    }

    void coreAcceptsConfiguration_data() { ConfigCases::addMatrixRows(); }

    void coreAcceptsConfiguration()
    {
        const QJsonObject config = ConfigCases::buildCurrentRow(m_fixtures);
        QVERIFY(!config.isEmpty());
        // The data tag names the row, so a failure message identifies which combination the core
        // rejected.
        check(config, QString::fromLatin1(QTest::currentDataTag()));
    }
};

QTEST_GUILESS_MAIN(TestConfigCheck)
#include "tst_configcheck.moc"
