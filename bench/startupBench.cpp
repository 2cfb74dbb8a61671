// Time to the first frame and resident memory of the client, next to the
// smallest Qt Quick window built the same way, both measured in this run on
// a private X server.
//
// The first frame is seen from outside: the root window of a fresh Xvfb is
// grabbed every few milliseconds until anything other than the empty
// background shows, so neither program needs code of its own for this.
//
//     korvanta_startup_bench <client> <minimal window> [runs]

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFrameTimeoutMs = 30000;
constexpr int kSettleMs = 1500;

struct Sample {
    double firstFrameMs = -1;
    double rssMiB = -1;
};

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

bool screenBlank(QScreen *screen, const QImage &blank)
{
    return screen->grabWindow(0).toImage().convertToFormat(blank.format()) == blank;
}

Sample measure(const QString &program, const QProcessEnvironment &environment, QScreen *screen,
    const QImage &blank)
{
    Sample sample;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    if (!process.waitForStarted())
        return sample;
    while (clock.elapsed() < kFrameTimeoutMs && process.state() == QProcess::Running) {
        if (!screenBlank(screen, blank)) {
            sample.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::msleep(2);
    }
    QThread::msleep(kSettleMs);
    if (process.state() == QProcess::Running)
        sample.rssMiB = residentMiB(process.processId());
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    // The next run starts from an empty screen again.
    QElapsedTimer wait;
    wait.start();
    while (!screenBlank(screen, blank) && wait.elapsed() < 5000)
        QThread::msleep(10);
    return sample;
}

double median(QList<double> values)
{
    values.removeIf([](double v) { return v < 0; });
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <client> <minimal window> [runs]\n", argv[0]);
        return 2;
    }
    const QString client = QString::fromLocal8Bit(argv[1]);
    const QString minimal = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 7;

    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        std::printf("Xvfb is not installed; nothing measured\n");
        return 0;
    }
    QProcess server;
    server.start(xvfb,
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp")});
    if (!server.waitForStarted() || !server.waitForReadyRead(15000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const QByteArray display = ':' + server.readLine().trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");

    int result = 0;
    {
        QGuiApplication app(argc, argv);
        QScreen *screen = QGuiApplication::primaryScreen();
        const QImage blank = screen->grabWindow(0).toImage();

        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(
            QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(
            QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        // The client's lock files and socket must not meet a real client's.
        const QString packageId =
            QStringLiteral("com.korvanta.bench.%1").arg(QCoreApplication::applicationPid());
        environment.insert(QStringLiteral("KORVANTA_TEST_PACKAGE_ID"), packageId);

        QList<double> clientFrame, clientRss, minimalFrame, minimalRss;
        // Alternate the two so that a slow phase of the machine hits both.
        for (int run = 0; run < runs; ++run) {
            const Sample m = measure(minimal, environment, screen, blank);
            const Sample c = measure(client, environment, screen, blank);
            minimalFrame.append(m.firstFrameMs);
            minimalRss.append(m.rssMiB);
            clientFrame.append(c.firstFrameMs);
            clientRss.append(c.rssMiB);
            std::printf("run %d: minimal %.1f ms %.1f MiB, client %.1f ms %.1f MiB\n", run + 1,
                m.firstFrameMs, m.rssMiB, c.firstFrameMs, c.rssMiB);
        }
        const double mf = median(minimalFrame), cf = median(clientFrame);
        const double mr = median(minimalRss), cr = median(clientRss);
        std::printf("\nmedian of %d runs        first frame      resident memory\n", runs);
        std::printf("minimal Qt Quick window  %8.1f ms      %8.1f MiB\n", mf, mr);
        std::printf("client                   %8.1f ms      %8.1f MiB\n", cf, cr);
        if (mf > 0 && mr > 0)
            std::printf("client / minimal         %8.2fx        %8.2fx\n", cf / mf, cr / mr);
        if (cf < 0 || mf < 0)
            result = 1;
        const QStringList leftovers =
            QDir(QStringLiteral("/tmp"))
                .entryList({packageId + QLatin1Char('*')}, QDir::Files | QDir::System);
        for (const QString &name : leftovers)
            QFile::remove(QStringLiteral("/tmp/") + name);
    }
    server.terminate();
    server.waitForFinished(5000);
    return result;
}
