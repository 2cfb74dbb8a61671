#include "network/remoteConfig.h"
#include "panelReleases.h"
#include "testPanel.h"
#include "version/appUpdater.h"
#include "version/updateConnection.h"
#include "version/versionChecker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cerrno>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const char *const kRemovedVariables[] = {"LD_LIBRARY_PATH", "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH", "QML_IMPORT_PATH", "QML2_IMPORT_PATH"};

QByteArray installerBytes()
{
    QFile file(QStringLiteral(KORVANTA_TEST_INSTALLER));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An ELF header followed by filler: passes the format check, runs nowhere.
QByteArray elfLike(int size)
{
    QByteArray bytes("\x7f"
                     "ELF",
        4);
    bytes.append(QByteArray(size - 4, 'x'));
    return bytes;
}

// The connection service as the updater sees it. A stop takes one turn of
// the event loop and then ends the connection, or, with `stopFails`, leaves
// it in need of clean-up and reports "Failed to stop VPN"; with `stopHangs`
// it never ends.
class FakeConnection : public QObject, public UpdateConnection {
    Q_OBJECT

public:
    bool connected = false;
    bool connecting = false;
    bool disconnecting = false;
    bool exiting = false;
    bool cleanupRequired = false;
    bool updateInstalling = false;
    bool stopFails = false;
    bool stopHangs = false;
    QStringList disconnectSources;
    // Runs while the stop is under way, before it ends.
    std::function<void()> whileStopping;

    bool isConnected() const override { return connected; }
    bool isConnecting() const override { return connecting; }
    bool isDisconnecting() const override { return disconnecting; }
    bool isExiting() const override { return exiting; }
    bool connectionCleanupRequired() const override { return cleanupRequired; }
    void setUpdateInstalling(bool installing) override { updateInstalling = installing; }

    // What the service's gate answers: may a connection start now?
    bool mayConnect() const { return !exiting && !updateInstalling; }

    void forceDisconnect(const QString &source) override
    {
        disconnectSources.append(source);
        if (!connected)
            return;
        disconnecting = true;
        emit connectionTransitionChanged();
        if (stopHangs)
            return;
        QTimer::singleShot(50, this, [this] {
            if (whileStopping)
                whileStopping();
            disconnecting = false;
            if (stopFails) {
                cleanupRequired = true;
                emit connectionTransitionChanged();
                emit connectionCleanupRequiredChanged();
                emit connectionFailed(u"Failed to stop VPN"_s);
                return;
            }
            connected = false;
            emit isConnectedChanged();
            emit connectionTransitionChanged();
        });
    }

    void subscribeUpdateEvents(QObject *receiver, Events events) override
    {
        connectUpdateEvents(this, receiver, std::move(events));
    }

signals:
    void isConnectedChanged();
    void connectionTransitionChanged();
    void connectionCleanupRequiredChanged();
    void connectionFailed(const QString &error);
    void applicationExitBlocked();
};

// Counts the requests to quit that reach the application object.
class QuitWatcher : public QObject {
public:
    QuitWatcher() { QCoreApplication::instance()->installEventFilter(this); }
    int quits = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            ++quits;
        return false;
    }
};

// An in-memory file maker that fails as the test says: with `g_memfdErrno`,
// after EINVAL for its first call when `g_memfdFirstEinval` is set.
int g_memfdErrno = 0;
bool g_memfdFirstEinval = false;
int g_memfdCalls = 0;

int failingMemfd(const char *, unsigned int)
{
    ++g_memfdCalls;
    errno = g_memfdFirstEinval && g_memfdCalls == 1 ? EINVAL : g_memfdErrno;
    return -1;
}

} // namespace

class TestAppUpdater : public QObject {
    Q_OBJECT

    TestPanel m_panel;
    std::unique_ptr<PanelReleases> m_releases;
    std::unique_ptr<QWindow> m_window;

    // The version check learns of release 1.7.0 with the panel's package.
    void publishRelease(const QByteArray &package, bool withDigest = true)
    {
        m_releases->setPackage(package);
        m_releases->setVersionDocument(
            m_releases->releaseDocument(u"1.0"_s, u"1.7.0"_s, withDigest));
        VersionChecker *checker = VersionChecker::instance();
        QSignalSpy finished(checker, &VersionChecker::checkFinished);
        checker->checkMinimumSupportedVersion();
        QVERIFY(finished.wait(20000));
        QVERIFY(checker->updateAvailable());
        QCOMPARE(checker->downloadSha256().isEmpty(), !withDigest);
    }

    // Downloads until the state leaves "downloading".
    static void download(AppUpdater &updater)
    {
        updater.downloadUpdate();
        QCOMPARE(updater.state(), u"downloading"_s);
        QTRY_VERIFY_WITH_TIMEOUT(updater.state() != u"downloading"_s, 20000);
    }

    // Whether the client is in front, as the updaters of most cases see it:
    // the offscreen platform can bring a window to the front but never takes
    // it away again.
    bool m_inFront = false;

    UpdaterOptions options()
    {
        UpdaterOptions options;
        options.applicationActive = [this] { return m_inFront; };
        return options;
    }

    // Brings a real window of the client to the front.
    void showWindow()
    {
        m_window = std::make_unique<QWindow>();
        m_window->resize(100, 100);
        m_window->show();
        m_window->requestActivate();
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    }

    // A downloaded package waiting in "ready" while the client is not in front.
    void downloadReadyPackage(AppUpdater &updater)
    {
        publishRelease(installerBytes());
        download(updater);
        QCOMPARE(updater.state(), u"ready"_s);
        QVERIFY(QFileInfo::exists(updater.packagePath()));
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(u"korvanta"_s);
        QCoreApplication::setApplicationName(u"korvanta"_s);
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
        QVERIFY(!installerBytes().isEmpty());
        QVERIFY2(m_panel.listen(), qPrintable(m_panel.errorText()));
        m_releases = std::make_unique<PanelReleases>(&m_panel);
        RemoteConfig::instance()->versionUrls().setEndpoints(
            {m_panel.url(QString::fromLatin1(PanelReleases::kVersionPath)).toString()});
    }

    void cleanup()
    {
        m_inFront = false;
        m_panel.clearRecords();
    }

    void unusableRelease()
    {
        AppUpdater updater(nullptr, nullptr, options());
        QSignalSpy failed(&updater, &AppUpdater::operationFailed);

        // Without a digest nothing ties the package to the provider.
        publishRelease(installerBytes(), false);
        updater.downloadUpdate();
        QCOMPARE(updater.state(), u"idle"_s);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), u"update_unavailable"_s);
        QCOMPARE(updater.errorKey(), u"update_unavailable"_s);
        QCOMPARE(m_panel.requestCount(PanelReleases::kPackagePath), 0);

        // No newer release.
        m_releases->setVersionDocument(m_releases->releaseDocument(u"1.0"_s, u"1.6.2"_s));
        QSignalSpy finished(VersionChecker::instance(), &VersionChecker::checkFinished);
        VersionChecker::instance()->checkMinimumSupportedVersion();
        QVERIFY(finished.wait(20000));
        updater.downloadUpdate();
        QCOMPARE(failed.count(), 2);
        QCOMPARE(m_panel.requestCount(PanelReleases::kPackagePath), 0);
    }

    void failedDownloads_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<PanelResponse>("answer");
        QTest::addColumn<QString>("errorKey");
        const QByteArray installer = installerBytes();
        const PanelResponse good = PanelResponse::text(installer, 200, "application/octet-stream");
        QTest::newRow("not found") << installer << PanelResponse::text("missing", 404)
                                   << u"update_download_failed"_s;
        QTest::newRow("empty body") << QByteArray() << PanelResponse::text(QByteArray())
                                    << u"update_download_failed"_s;
        QTest::newRow("short body")
            << installer.left(4000)
            << PanelResponse::text(installer.left(4000))
                   .withHeader("Content-Length", "5000")
                   .closingAfter()
            << u"update_download_failed"_s;
        QTest::newRow("more than 1 GiB announced")
            << installer
            << PanelResponse::text(installer).withHeader("Content-Length", "1073741825")
            << u"update_invalid_package"_s;
        QTest::newRow("not an ELF file") << QByteArray(4096, 'x')
                                         << PanelResponse::text(QByteArray(4096, 'x'))
                                         << u"update_invalid_package"_s;
        QTest::newRow("63 bytes") << elfLike(63) << PanelResponse::text(elfLike(63))
                                  << u"update_invalid_package"_s;
        // The document vouches for other bytes than those that arrive.
        QTest::newRow("digest mismatch") << elfLike(4096) << good << u"update_invalid_package"_s;
    }

    // Every failed download ends in "idle" and leaves nothing on disk.
    void failedDownloads()
    {
        QFETCH(QByteArray, package);
        QFETCH(PanelResponse, answer);
        QFETCH(QString, errorKey);
        publishRelease(package);
        m_releases->setPackageResponse(answer);
        AppUpdater updater(nullptr, nullptr, options());
        QSignalSpy failed(&updater, &AppUpdater::operationFailed);
        updater.downloadUpdate();
        const QString releaseDir = QFileInfo(updater.packagePath()).path();
        QVERIFY(QFileInfo(releaseDir).isDir());
        QTRY_VERIFY_WITH_TIMEOUT(updater.state() != u"downloading"_s, 20000);
        QCOMPARE(updater.state(), u"idle"_s);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), errorKey);
        QCOMPARE(updater.errorKey(), errorKey);
        QCOMPARE(updater.packagePath(), QString());
        QVERIFY(!QFileInfo::exists(releaseDir));
    }

    void cancelAndTimeOut()
    {
        publishRelease(installerBytes());
        m_releases->setPackageResponse(PanelResponse::hang());

        AppUpdater updater(nullptr, nullptr, options());
        QSignalSpy failed(&updater, &AppUpdater::operationFailed);
        updater.downloadUpdate();
        const QString releaseDir = QFileInfo(updater.packagePath()).path();
        updater.downloadUpdate();
        QTRY_COMPARE(m_panel.requestCount(PanelReleases::kPackagePath), 1);
        updater.cancelDownload();
        QCOMPARE(updater.state(), u"idle"_s);
        QVERIFY(!QFileInfo::exists(releaseDir));
        QCOMPARE(failed.count(), 0);
        updater.cancelDownload();
        QCOMPARE(updater.state(), u"idle"_s);

        UpdaterOptions limits = options();
        limits.downloadTimeoutMs = 200;
        AppUpdater limited(nullptr, nullptr, limits);
        QSignalSpy limitedFailed(&limited, &AppUpdater::operationFailed);
        download(limited);
        QCOMPARE(limited.state(), u"idle"_s);
        QCOMPARE(limitedFailed.at(0).at(0).toString(), u"update_download_timeout"_s);
    }

    // A whole package with the right digest waits in "ready" while the
    // client is not in front; a new download replaces it.
    void goodDownload()
    {
        AppUpdater updater(nullptr, nullptr, options());
        QSignalSpy progress(&updater, &AppUpdater::progressChanged);
        downloadReadyPackage(updater);
        QCOMPARE(updater.progress(), 1.0);
        QVERIFY(progress.count() >= 2);
        QCOMPARE(updater.errorKey(), QString());
        QFile package(updater.packagePath());
        QVERIFY(package.open(QIODevice::ReadOnly));
        QCOMPARE(package.readAll(), installerBytes());
        package.close();
        QCOMPARE(QFileInfo(updater.packagePath()).fileName(), u"update.run"_s);

        const QString first = QFileInfo(updater.packagePath()).path();
        download(updater);
        QCOMPARE(updater.state(), u"ready"_s);
        QVERIFY(!QFileInfo::exists(first));
    }

    void packageGoneBeforeInstalling()
    {
        AppUpdater updater(nullptr, nullptr, options());
        downloadReadyPackage(updater);
        const QString releaseDir = QFileInfo(updater.packagePath()).path();
        QVERIFY(QFile::remove(updater.packagePath()));
        QSignalSpy failed(&updater, &AppUpdater::operationFailed);
        updater.installUpdate();
        QCOMPARE(updater.state(), u"idle"_s);
        QCOMPARE(failed.at(0).at(0).toString(), u"update_invalid_package"_s);
        QVERIFY(!QFileInfo::exists(releaseDir));
    }

    // A package changed on disk after its download is refused as well.
    void packageChangedBeforeInstalling()
    {
        AppUpdater updater(nullptr, nullptr, options());
        downloadReadyPackage(updater);
        QFile package(updater.packagePath());
        QVERIFY(package.open(QIODevice::ReadWrite));
        QVERIFY(package.seek(package.size() - 1));
        package.write("!");
        package.close();
        QSignalSpy failed(&updater, &AppUpdater::operationFailed);
        updater.installUpdate();
        QCOMPARE(updater.state(), u"idle"_s);
        QCOMPARE(failed.at(0).at(0).toString(), u"update_invalid_package"_s);
    }

    void vpnThatWillNotStop_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::addColumn<bool>("coreDown");
        QTest::newRow("stop fails") << false << false;
        QTest::newRow("deadline passes") << true << false;
        // Nothing runs, but the stop of the last connection was never
        // confirmed: that is not "down" either.
        QTest::newRow("core down, clean-up still required") << false << true;
    }

    // The installer never starts while the stop is unconfirmed; the package
    // stays "ready", and the service accepts connections again.
    void vpnThatWillNotStop()
    {
        QFETCH(bool, hangs);
        QFETCH(bool, coreDown);
        FakeConnection service;
        service.connected = !coreDown;
        service.cleanupRequired = coreDown;
        service.stopFails = !hangs;
        service.stopHangs = hangs;
        UpdaterOptions limits = options();
        limits.cleanupDeadlineMs = 300;
        AppUpdater updater(&service, nullptr, limits);
        downloadReadyPackage(updater);
        const QString record =
            QDir(QFileInfo(updater.packagePath()).path()).filePath(u"installer-record.txt"_s);
        m_inFront = true;
        QuitWatcher watcher;
        QSignalSpy failed(&updater, &AppUpdater::operationFailed);
        updater.installUpdate();
        QCOMPARE(updater.state(), u"installing"_s);
        QVERIFY(!service.mayConnect());
        QCOMPARE(service.disconnectSources, QStringList {u"app_update"_s});
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.at(0).at(0).toString(), u"update_disconnect_failed"_s);
        QCOMPARE(updater.state(), u"ready"_s);
        QVERIFY(service.mayConnect());
        QVERIFY(QFileInfo::exists(updater.packagePath()));
        QCOMPARE(watcher.quits, 0);
        QVERIFY(!QFileInfo::exists(record));
    }

    // The package is checked once more right before it starts: one changed
    // in the cache while the VPN went down is not run.
    void packageChangedWhileTheVpnStops()
    {
        FakeConnection service;
        service.connected = true;
        AppUpdater updater(&service, nullptr, options());
        downloadReadyPackage(updater);
        const QString releaseDir = QFileInfo(updater.packagePath()).path();
        const QString record = QDir(releaseDir).filePath(u"installer-record.txt"_s);
        service.whileStopping = [&] {
            QFile package(updater.packagePath());
            QVERIFY(package.open(QIODevice::ReadWrite));
            QVERIFY(package.seek(package.size() - 1));
            package.write("!");
        };
        m_inFront = true;
        QuitWatcher watcher;
        QSignalSpy failed(&updater, &AppUpdater::operationFailed);
        updater.installUpdate();
        QCOMPARE(updater.state(), u"installing"_s);
        QVERIFY(failed.wait(5000));
        QVERIFY(!service.connected);
        QCOMPARE(failed.at(0).at(0).toString(), u"update_invalid_package"_s);
        QCOMPARE(updater.state(), u"idle"_s);
        QVERIFY(service.mayConnect());
        QCOMPARE(watcher.quits, 0);
        QVERIFY(!QFileInfo::exists(releaseDir));
    }

    // Whatever keeps the sealed copy from being made (a kernel told to refuse
    // executable in-memory files answers EACCES), nothing starts and nothing
    // quits: the package goes, and from then on the download page is offered
    // instead, as for a release without a digest.
    void noSealedCopyOffersTheDownloadPage_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("firstEinval");
        QTest::newRow("executable in-memory files refused") << EACCES << false;
        QTest::newRow("flag unknown, then refused") << EACCES << true;
        QTest::newRow("too many open files") << EMFILE << false;
        QTest::newRow("no memory") << ENOMEM << false;
    }
    void noSealedCopyOffersTheDownloadPage()
    {
        QFETCH(int, error);
        QFETCH(bool, firstEinval);
        g_memfdErrno = error;
        g_memfdFirstEinval = firstEinval;
        g_memfdCalls = 0;
        FakeConnection service;
        service.connected = true;
        UpdaterOptions withoutMemfd = options();
        withoutMemfd.memfdCreate = &failingMemfd;
        AppUpdater updater(&service, nullptr, withoutMemfd);
        downloadReadyPackage(updater);
        const QString releaseDir = QFileInfo(updater.packagePath()).path();
        const QString record = QDir(releaseDir).filePath(u"installer-record.txt"_s);
        m_inFront = true;
        QuitWatcher watcher;
        QSignalSpy failed(&updater, &AppUpdater::operationFailed);
        QSignalSpy page(&updater, &AppUpdater::downloadPageRequested);
        QSignalSpy installsItself(&updater, &AppUpdater::installsItselfChanged);
        QVERIFY(updater.installsItself());
        updater.installUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(page.count(), 1, 5000);
        QCOMPARE(g_memfdCalls, firstEinval ? 2 : 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(updater.errorKey(), QString());
        QCOMPARE(updater.state(), u"idle"_s);
        QVERIFY(!updater.installsItself());
        QCOMPARE(installsItself.count(), 1);
        QVERIFY(!service.connected);
        QVERIFY(service.mayConnect());
        QCOMPARE(watcher.quits, 0);
        QVERIFY(updater.packagePath().isEmpty());
        QVERIFY(!QFileInfo::exists(releaseDir));
        QVERIFY(!QFileInfo::exists(record));
    }

    // With the client behind other windows once the VPN is down, the package
    // waits for the button again, without an error.
    void notInFrontAfterStopping()
    {
        FakeConnection service;
        service.connected = true;
        AppUpdater updater(&service, nullptr, options());
        downloadReadyPackage(updater);
        m_inFront = true;
        QSignalSpy failed(&updater, &AppUpdater::operationFailed);
        updater.installUpdate();
        m_inFront = false;
        QTRY_COMPARE(updater.state(), u"ready"_s);
        QVERIFY(!service.connected);
        QVERIFY(service.mayConnect());
        QCOMPARE(failed.count(), 0);
        QCOMPARE(updater.errorKey(), QString());
    }

    // Connected, in front (a real window, the real test of the application
    // state; the last case, as the window stays in front): the VPN stops first ("app_update"), then the
    // installer starts from its own directory, executable for its owner
    // only and without the client's library and plug-in paths, and the
    // client quits.
    void installWhileConnected()
    {
        FakeConnection service;
        service.connected = true;
        auto owned = std::make_unique<AppUpdater>(&service);
        AppUpdater &updater = *owned;
        downloadReadyPackage(updater);
        const QString releaseDir = QFileInfo(updater.packagePath()).path();
        const QString record = QDir(releaseDir).filePath(u"installer-record.txt"_s);
        for (const char *name : kRemovedVariables)
            qputenv(name, "/somewhere/else");
        qputenv("KORVANTA_KEPT_VARIABLE", "kept");
        showWindow();

        QuitWatcher watcher;
        QTimer::singleShot(0, &updater, [&] {
            updater.installUpdate();
            QCOMPARE(updater.state(), u"installing"_s);
            QVERIFY(service.updateInstalling);
        });
        QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        for (const char *name : kRemovedVariables)
            qunsetenv(name);
        qunsetenv("KORVANTA_KEPT_VARIABLE");

        QCOMPARE(watcher.quits, 1);
        QCOMPARE(service.disconnectSources, QStringList {u"app_update"_s});
        QVERIFY(!service.connected);
        QCOMPARE(updater.state(), u"installing"_s);
        QVERIFY(service.updateInstalling);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 10000);

        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(u'\n');
        QVERIFY(lines.contains(u"cwd="_s + QFileInfo(releaseDir).canonicalFilePath()));
        QVERIFY(lines.contains(u"mode=700"_s));
        // It runs from a sealed copy of the checked bytes, not from the
        // file in the cache, which anything running as the user may change.
        QVERIFY(lines.contains(u"sealed=yes"_s));
        const QString package = QFileInfo(QDir(releaseDir).filePath(u"update.run"_s)).canonicalFilePath();
        QVERIFY2(!lines.contains(u"exe="_s + package), qPrintable(lines.join(u'\n')));
        QCOMPARE(QFileInfo(package).permissions(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QVERIFY(lines.contains(u"env=KORVANTA_KEPT_VARIABLE=kept"_s));
        for (const char *name : kRemovedVariables) {
            for (const QString &line : lines)
                QVERIFY2(!line.startsWith(u"env="_s + QLatin1String(name) + u'='), name);
        }

        // The package outlives the updater: the installer runs from it.
        owned.reset();
        QVERIFY(QFileInfo::exists(QDir(releaseDir).filePath(u"update.run"_s)));
        QVERIFY(QDir(releaseDir).removeRecursively());
    }
};

QTEST_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"
