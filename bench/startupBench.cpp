// Time to the first frame and resident memory of the client, next to the
// smallest Qt Quick window built the same way, both measured in this run on
// a private X server.
//
// Where the resident memory goes is read from /proc/<pid>/smaps once the
// window has settled, by the file each mapping comes from, and printed for
// both programs with the client's extra per kind.
//
// The first frame is seen from outside: the root window of a fresh Xvfb is
// grabbed every few milliseconds until anything other than the empty
// background shows, so neither program needs code of its own for this.
//
//     korvanta_startup_bench <client> <minimal window> [runs]

#include "benchMode.h"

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

#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace {

// Longest wait for a first frame; when it passes, the sample keeps firstFrameMs at -1.
constexpr int kFrameTimeoutMs = 30000;
// Pause after the first frame, or after giving up on it, before memory is read.
constexpr int kSettleMs = 1500;

// Resident MiB by kind of mapping.
using Breakdown = QMap<QString, double>;

// -1 marks a figure that could not be measured; median in this file drops negative values.
struct Sample {
    double firstFrameMs = -1;
    double rssMiB = -1;
    Breakdown breakdown;
};

// The kind of memory a mapping of smaps holds, by its start address and path.
QString mappingKind(quint64 start, const QString &path)
{
    struct Kind {
        const char *name;
        QRegularExpression pattern;
    };
    // The first pattern that matches wins, so QML and Qt Quick libraries are sorted out before the
    // general libQt6 pattern, e.g. libQt6Quick.so.6 counts as Qt Quick and libQt6Gui.so.6 as other
    // Qt.
    static const Kind kinds[] = {
        {"core library (singbox.so)", QRegularExpression(QStringLiteral("singbox"))},
        {"QML engine and Qt Quick",
            QRegularExpression(QStringLiteral("libQt6(Qml|Quick|LabsSettings|Core5Compat)|/qt6/qml/"))},
        {"other Qt libraries", QRegularExpression(QStringLiteral("libQt6|/qt6/plugins/"))},
        {"secret service (keychain, D-Bus, GLib)",
            QRegularExpression(QStringLiteral("keychain|libsecret|libdbus|libglib|libgio|libgobject|libgcrypt"))},
        {"fonts and font libraries",
            QRegularExpression(QStringLiteral("\\.(ttf|otf|ttc)$|fontconfig|libfreetype|libharfbuzz"))},
        {"graphics (Mesa, X11)",
            QRegularExpression(QStringLiteral("libGL|libEGL|/dri/|libgallium|libLLVM|libdrm|libX|libxcb|libvulkan"))},
        {"sodium, TLS and compression",
            QRegularExpression(QStringLiteral("libsodium|libssl|libcrypto|libz|libzstd|libqrcodegen"))},
    };
    for (const Kind &kind : kinds) {
        if (path.contains(kind.pattern))
            return QLatin1String(kind.name);
    }
    // Other absolute paths containing ".so" count as libraries and the remaining absolute paths as
    // files; bracketed names such as [heap] or [stack] don't start with '/' and fall through.
    if (path.startsWith(QLatin1Char('/')) && path.contains(QLatin1String(".so")))
        return QStringLiteral("other libraries");
    if (path.startsWith(QLatin1Char('/')))
        return QStringLiteral("executable and other files");
    // The Go runtime of the core reserves its heap from 0xc000000000 up.
    if (path.isEmpty() && start >= 0xc000000000ULL && start < 0xc100000000ULL)
        return QStringLiteral("core library (singbox.so)");
    return QStringLiteral("heap, stacks and anonymous");
}

// Each header line of smaps sets the kind for the Rss lines that follow it until the next header;
// an unreadable file yields an empty map.
Breakdown residentBreakdown(qint64 pid)
{
    Breakdown breakdown;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return breakdown;
    QString kind;
    static const QRegularExpression header(
        QStringLiteral("^([0-9a-f]+)-[0-9a-f]+ \\S+ \\S+ \\S+ \\S+\\s*(.*)$"));
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QString text = QString::fromLocal8Bit(line);
        const QRegularExpressionMatch match = header.match(text);
        if (match.hasMatch()) {
            kind = mappingKind(match.captured(1).toULongLong(nullptr, 16), match.captured(2).trimmed());
        } else if (text.startsWith(QLatin1String("Rss:"))) {
            // Rss is given in kB, e.g. "Rss:   2048 kB" adds 2048 / 1024 = 2.0 MiB to the current
            // kind.
            breakdown[kind] += text.mid(4).trimmed().split(QLatin1Char(' ')).value(0).toDouble() / 1024.0;
        }
    }
    return breakdown;
}

// VmRSS of the process in MiB (kB / 1024), or -1 when the status file cannot be read or holds no
// VmRSS line.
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

// Compares a grab of the whole screen with the blank image taken at start; converting to the
// blank's format keeps a format difference from counting as a change.
bool screenBlank(QScreen *screen, const QImage &blank)
{
    return screen->grabWindow(0).toImage().convertToFormat(blank.format()) == blank;
}

// Starts the program with its output discarded and polls the screen every 2 ms until something is
// drawn, the program exits or the time limit passes, then waits kSettleMs, reads memory if the
// program still runs, and stops it.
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
    // The loop also ends when the program exits, leaving firstFrameMs at -1.
    while (clock.elapsed() < kFrameTimeoutMs && process.state() == QProcess::Running) {
        if (!screenBlank(screen, blank)) {
            // Counts from before process start, so launching the process is part of the figure.
            sample.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::msleep(2);
    }
    QThread::msleep(kSettleMs);
    if (process.state() == QProcess::Running) {
        sample.rssMiB = residentMiB(process.processId());
        sample.breakdown = residentBreakdown(process.processId());
    }
    // Asks the program to end, and kills it when it hasn't within 5 s.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    // The next run starts from an empty screen again.
    QElapsedTimer wait;
    wait.start();
    // Waits up to 5 s for the old window to vanish, so the next measurement does not take it for a
    // first frame.
    while (!screenBlank(screen, blank) && wait.elapsed() < 5000)
        QThread::msleep(10);
    return sample;
}

// Drops failed (negative) samples first, returns -1 when none remain, else the upper middle of the
// sorted values.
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
    // A runs argument below 1, or one atoi cannot parse (giving 0), becomes 1.
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : BenchMode::rounds(7);

    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        // Missing Xvfb exits with 0, as nothing was measured rather than failed.
        std::printf("Xvfb is not installed; nothing measured\n");
        return 0;
    }
    QProcess server;
    // -displayfd 1 makes Xvfb pick a free display and write its number to stdout; -nolisten tcp
    // leaves it reachable only locally; the screen is 1280x800 at 24 bits.
    server.start(xvfb,
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp")});
    if (!server.waitForStarted() || !server.waitForReadyRead(15000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // A number read as "99" becomes ":99"; setting DISPLAY and xcb before QGuiApplication makes
    // this process, and the children that inherit the environment, use the private server.
    const QByteArray display = ':' + server.readLine().trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");

    int result = 0;
    {
        // Scoped so that the application and the temporary directory go away before Xvfb is
        // stopped.
        QGuiApplication app(argc, argv);
        QScreen *screen = QGuiApplication::primaryScreen();
        // Grabbed before any program starts, so it is the empty background that every later grab
        // is compared with.
        const QImage blank = screen->grabWindow(0).toImage();

        // A temporary home and XDG directories, shared by all runs, keep both programs away from
        // the user's own settings, data and caches.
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
        // The id carries this process's id, so two benchmarks running at once also differ.
        environment.insert(QStringLiteral("KORVANTA_TEST_PACKAGE_ID"), packageId);

        QList<double> clientFrame, clientRss, minimalFrame, minimalRss;
        QMap<QString, QList<double>> clientKinds, minimalKinds;
        // Alternate the two so that a slow phase of the machine hits both.
        for (int run = 0; run < runs; ++run) {
            const Sample m = measure(minimal, environment, screen, blank);
            const Sample c = measure(client, environment, screen, blank);
            minimalFrame.append(m.firstFrameMs);
            minimalRss.append(m.rssMiB);
            clientFrame.append(c.firstFrameMs);
            clientRss.append(c.rssMiB);
            // A kind missing from a run gets no value for that run, so its median is taken over
            // fewer runs.
            for (auto it = c.breakdown.cbegin(); it != c.breakdown.cend(); ++it)
                clientKinds[it.key()].append(it.value());
            for (auto it = m.breakdown.cbegin(); it != m.breakdown.cend(); ++it)
                minimalKinds[it.key()].append(it.value());
            std::printf("run %d: minimal %.1f ms %.1f MiB, client %.1f ms %.1f MiB\n", run + 1,
                m.firstFrameMs, m.rssMiB, c.firstFrameMs, c.rssMiB);
        }
        const double mf = median(minimalFrame), cf = median(clientFrame);
        const double mr = median(minimalRss), cr = median(clientRss);
        std::printf("\nmedian of %d runs        first frame      resident memory\n", runs);
        std::printf("minimal Qt Quick window  %8.1f ms      %8.1f MiB\n", mf, mr);
        std::printf("client                   %8.1f ms      %8.1f MiB\n", cf, cr);
        // The ratio line needs both minimal medians to be valid.
        if (mf > 0 && mr > 0)
            std::printf("client / minimal         %8.2fx        %8.2fx\n", cf / mf, cr / mr);
        // Each run's pair started back to back, so the median of the pairs'
        // ratios is the steadier figure on a machine whose load varies.
        QList<double> frameRatios, rssRatios;
        for (int run = 0; run < runs; ++run) {
            if (minimalFrame.at(run) > 0 && clientFrame.at(run) > 0)
                frameRatios.append(clientFrame.at(run) / minimalFrame.at(run));
            if (minimalRss.at(run) > 0 && clientRss.at(run) > 0)
                rssRatios.append(clientRss.at(run) / minimalRss.at(run));
        }
        std::printf("median of per-run ratios %8.2fx        %8.2fx\n", median(frameRatios),
            median(rssRatios));
        std::printf("\nresident memory by kind (median MiB)   minimal     client      extra\n");
        // QMap keys come sorted, so the list holds the client's kinds in order followed by kinds
        // seen only in the minimal window.
        QStringList kinds = clientKinds.keys() + minimalKinds.keys();
        kinds.removeDuplicates();
        for (const QString &kind : kinds) {
            // A kind absent from one program reads as 0 rather than -1, e.g. the core kind shows 0
            // for the minimal window and its whole size as extra.
            const double k = std::max(0.0, median(clientKinds.value(kind)));
            const double n = std::max(0.0, median(minimalKinds.value(kind)));
            std::printf("%-38s %8.1f   %8.1f   %+8.1f\n", qPrintable(kind), n, k, k - n);
        }
        // Median resident memory of the core kind, 0 when it never appeared; subtracted from the
        // client's figure in the lines below.
        const double core = std::max(0.0, median(clientKinds.value(QStringLiteral("core library (singbox.so)"))));
        if (mr > 0)
            std::printf("\nclient without the core / minimal       %8.2fx\n", (cr - core) / mr);
        // The frame goal uses the median of per-run ratios; the memory goal allows 1.3 times the
        // minimal plus the core's own memory, e.g. 60 MiB minimal and 40 MiB core allow 118 MiB.
        if (mf > 0 && mr > 0)
            std::printf("goals: first frame <= 1.5x minimal: %s; memory <= 1.3x minimal plus the "
                        "core's own: %s\n",
                median(frameRatios) <= 1.5 ? "met" : "missed",
                cr <= 1.3 * mr + core ? "met" : "missed");
        // Fails when either program drew no frame in any run.
        if (cf < 0 || mf < 0)
            result = 1;
        // Removes files in /tmp whose names start with the package id used above.
        const QStringList leftovers =
            QDir(QStringLiteral("/tmp"))
                .entryList({packageId + QLatin1Char('*')}, QDir::Files | QDir::System);
        for (const QString &name : leftovers)
            QFile::remove(QStringLiteral("/tmp/") + name);
    }
    // Stops Xvfb only after the application connected to it has been destroyed.
    server.terminate();
    server.waitForFinished(5000);
    return result;
}
