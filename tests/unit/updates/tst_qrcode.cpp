#include "backend/qrCodeHandler.h"
#include "signalRecorder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>

#include <sys/resource.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kDataUrlPrefix = u"data:image/png;base64,"_s;

// Answers the save dialog that the next call opens: with a file name, with
// the name it proposed, or (empty) by cancelling. Records the name the
// dialog proposed.
class SaveDialogAnswer : public QObject {
public:
    enum class Choice { Path, Proposed };

    explicit SaveDialogAnswer(const QString &path, Choice choice = Choice::Path)
        : m_path(path), m_choice(choice)
    {
        QTimer::singleShot(0, this, [this] { answer(); });
    }

    QString proposed;
    bool answered = false;
    // Questions before replacing a file, each answered with yes.
    int questions = 0;

private:
    // Keeps watching while it lives: the dialog asks before it replaces a
    // file, and that question is answered with yes.
    void answer()
    {
        QTimer::singleShot(10, this, [this] { answer(); });
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *question = qobject_cast<QMessageBox *>(modal)) {
            if (QAbstractButton *yes = question->button(QMessageBox::Yes)) {
                ++questions;
                yes->click();
            }
            return;
        }
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog || answered)
            return;
        answered = true;
        const QStringList selected = dialog->selectedFiles();
        proposed = selected.isEmpty() ? QString() : selected.first();
        if (m_choice == Choice::Path && m_path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (m_choice == Choice::Path)
            dialog->selectFile(m_path);
        QMetaObject::invokeMethod(dialog, "accept");
    }

    QString m_path;
    Choice m_choice;
};

// Points HOME at `home`, whose XDG folders name no folder of their own,
// while it lives.
class HomeFolder {
public:
    explicit HomeFolder(const QString &home)
        : m_home(qgetenv("HOME")), m_config(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home + u"/.config"_s).toLocal8Bit());
    }
    ~HomeFolder()
    {
        qputenv("HOME", m_home);
        qputenv("XDG_CONFIG_HOME", m_config);
    }

private:
    QByteArray m_home;
    QByteArray m_config;
};

// Runs `action` with writes limited to `bytes` per file (and the signal that
// a larger write raises ignored), as on a disk that fills up midway.
void withFileSizeLimit(rlim_t bytes, const std::function<void()> &action)
{
    rlimit saved {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    action();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
}

} // namespace

class TestQrCode : public QObject {
    Q_OBJECT

private slots:
    // Only a new trimmed text renders again; every accepted text announces
    // the text and then the image.
    void settingText()
    {
        QrCodeHandler handler;
        SignalRecorder recorder(&handler);
        handler.setText(u"abc"_s);
        QCOMPARE(recorder.take(), (QStringList {u"textChanged"_s, u"imageChanged"_s}));
        QCOMPARE(handler.text(), u"abc"_s);
        QVERIFY(handler.imageDataUrl().startsWith(kDataUrlPrefix));
        const QImage decoded = QImage::fromData(
            QByteArray::fromBase64(handler.imageDataUrl().mid(kDataUrlPrefix.size()).toLatin1()),
            "PNG");
        QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), handler.image());

        handler.setText(u"  abc\n"_s);
        QCOMPARE(recorder.take(), QStringList());

        handler.setText(u"   "_s);
        QCOMPARE(recorder.take(), (QStringList {u"textChanged"_s, u"imageChanged"_s}));
        QVERIFY(handler.image().isNull());
        QVERIFY(handler.imageDataUrl().isEmpty());
        QSignalSpy failed(&handler, &QrCodeHandler::operationFailed);
        QVERIFY(!handler.saveQrCode());
        QCOMPARE(failed.at(0).at(0).toString(), u"QR code is unavailable"_s);
    }

    // "abc" is a version-1 symbol: 21 modules of 12 pixels and a border of
    // four modules; its first dark module is the finder pattern's corner.
    void imageGeometry()
    {
        const QImage image = renderQrCodeImage(u"abc"_s);
        QCOMPARE(image.size(), QSize(348, 348));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        const auto dark = [&image](int x, int y) { return image.pixel(x, y) == qRgb(0, 0, 0); };
        const auto light = [&image](int x, int y) {
            return image.pixel(x, y) == qRgb(255, 255, 255);
        };
        QVERIFY(light(47, 48) && light(48, 47) && light(0, 0));
        QVERIFY(dark(48, 48) && dark(59, 59) && dark(48, 59) && dark(59, 48));
        // Inside the finder pattern's dark ring lies a light one.
        QVERIFY(light(60, 60));
        QVERIFY(light(347, 347));
    }

    void capacity_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("side");
        QTest::newRow("largest in byte mode") << 2331 << 177 * 12 + 96;
        QTest::newRow("one byte more") << 2332 << 0;
    }

    void capacity()
    {
        QFETCH(int, bytes);
        QFETCH(int, side);
        QrCodeHandler handler;
        QSignalSpy failed(&handler, &QrCodeHandler::operationFailed);
        SignalRecorder recorder(&handler);
        handler.setText(QString(bytes, u'a'));
        QCOMPARE(handler.image().width(), side);
        QCOMPARE(failed.isEmpty(), side > 0);
        QCOMPARE(handler.imageDataUrl().isEmpty(), side == 0);
        if (side == 0)
            QVERIFY(!failed.at(0).at(0).toString().isEmpty());
        QCOMPARE(recorder.names().mid(recorder.names().size() - 2),
            (QStringList {u"textChanged"_s, u"imageChanged"_s}));
    }

    void saving_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("exists"); // the written file is there before
        QTest::newRow("extension added") << u"code"_s << u"code.png"_s << false;
        QTest::newRow("capital extension kept") << u"CODE.PNG"_s << u"CODE.PNG"_s << false;
        QTest::newRow("other extension") << u"code.jpg"_s << u"code.jpg.png"_s << false;
        QTest::newRow("cancelled") << QString() << QString() << false;
        // The question before replacing a file is about the file written.
        QTest::newRow("extension added, file there") << u"code"_s << u"code.png"_s << true;
        QTest::newRow("other extension, file there") << u"code.jpg"_s << u"code.jpg.png"_s << true;
    }

    void saving()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(bool, exists);
        QTemporaryDir folder;
        if (exists) {
            QFile earlier(folder.filePath(written));
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        QrCodeHandler handler;
        handler.setText(u"https://example.com/"_s);
        SignalRecorder recorder(&handler);
        QSignalSpy saved(&handler, &QrCodeHandler::qrCodeSaved);

        SaveDialogAnswer answer(chosen.isEmpty() ? QString() : folder.filePath(chosen));
        QCOMPARE(handler.saveQrCode(), !written.isEmpty());
        QVERIFY(answer.answered);
        QVERIFY2(answer.proposed.endsWith(u"/Korvanta VPN.png"_s), qPrintable(answer.proposed));
        QCOMPARE(answer.questions, exists ? 1 : 0);
        if (written.isEmpty()) {
            QCOMPARE(recorder.names(), QStringList());
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
            return;
        }
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), folder.filePath(written));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList {written});
        QImage image;
        QVERIFY(image.load(folder.filePath(written), "PNG"));
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), handler.image());
    }

    // The dialog proposes a file in a folder that exists, so that taking
    // the proposal saves the file: a fresh home has no pictures folder.
    void proposalInAFolderThatExists_data()
    {
        QTest::addColumn<QStringList>("folders"); // made in the home folder
        QTest::addColumn<QString>("expected"); // the proposal's folder, "" for home
        QTest::newRow("pictures folder")
            << QStringList {u"Pictures"_s, u"Downloads"_s} << u"Pictures"_s;
        QTest::newRow("no pictures folder") << QStringList {u"Downloads"_s} << u"Downloads"_s;
        QTest::newRow("neither") << QStringList() << QString();
    }

    void proposalInAFolderThatExists()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        QTemporaryDir home;
        for (const QString &folder : std::as_const(folders))
            QVERIFY(QDir(home.path()).mkdir(folder));
        const HomeFolder homeFolder(home.path());
        QrCodeHandler handler;
        handler.setText(u"https://example.com/"_s);
        QSignalSpy saved(&handler, &QrCodeHandler::qrCodeSaved);

        SaveDialogAnswer answer(QString(), SaveDialogAnswer::Choice::Proposed);
        const QString path = QDir(home.filePath(expected)).filePath(u"Korvanta VPN.png"_s);
        QVERIFY2(handler.saveQrCode(), qPrintable(answer.proposed));
        QCOMPARE(answer.proposed, path);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), path);
        QImage image;
        QVERIFY(image.load(path, "PNG"));
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), handler.image());
    }

    // A write that fails midway leaves the earlier file as it was and no
    // piece of the new one.
    void failedSaveLeavesNoPartialFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"code.png"_s);
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
        earlier.close();

        QrCodeHandler handler;
        handler.setText(u"https://example.com/"_s);
        QSignalSpy failed(&handler, &QrCodeHandler::operationFailed);
        QSignalSpy saved(&handler, &QrCodeHandler::qrCodeSaved);
        withFileSizeLimit(64, [&] {
            SaveDialogAnswer answer(path);
            QVERIFY(!handler.saveQrCode());
        });
        QCOMPARE(saved.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), u"Failed to save QR code"_s);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("earlier"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"code.png"_s});
    }
};

QTEST_MAIN(TestQrCode)
#include "tst_qrcode.moc"
