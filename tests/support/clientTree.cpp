/*
 * Builds a runnable client tree for tests in one of two ways. One copies the four built programs
 * into a folder and may give the launcher network capabilities with setcap. The other runs the
 * build's CMake install script into a prefix. Both first give the target folder mode 0755 so that
 * others can enter it. Both return an empty string on any failure.
 */
#include "clientTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

bool makeEnterable(const QString &directory)
{
    // The owner may read, write and enter; group and others may read and enter, which is mode
    // 0755.
    return QFile::setPermissions(directory,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther);
}

} // namespace

QString copyClientTree(const QString &launcher, const QString &directory, const QString &setcap)
{
    const QDir built = QFileInfo(launcher).dir();
    if (!makeEnterable(directory))
        return {};
    // QFile::copy does not overwrite, so a folder that already holds any of these names fails
    // here.
    for (const char *name : {"korvanta", "korvanta-client", "korvanta-core", "singbox.so"}) {
        if (!QFile::copy(
                built.filePath(QLatin1String(name)), directory + u'/' + QLatin1String(name)))
            return {};
    }
    const QString copy = directory + QStringLiteral("/korvanta");
    // With no setcap program given, the copy is returned without capabilities; otherwise setcap
    // must exit with 0.
    if (!setcap.isEmpty()
        && QProcess::execute(
               setcap, {QStringLiteral("cap_net_admin,cap_net_bind_service+ep"), copy})
            != 0)
        return {};
    return copy;
}

QString installClientTree(const QString &prefix, QString *errors)
{
    // An absolute folder would be installed outside the prefix, into this
    // machine.
    const QString folder = QStringLiteral(KORVANTA_INSTALL_APPDIR);
    if (QDir::isAbsolutePath(folder)) {
        if (errors)
            *errors = QStringLiteral("the install folder %1 is not inside the prefix").arg(folder);
        return {};
    }
    if (!makeEnterable(prefix))
        return {};
    // `cmake --install` refuses a build with the test seams; a throw-away
    // install for a test says that it is one.
    QProcess install;
    // Merged channels let readAll collect both standard output and standard error into errors.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(KORVANTA_CMAKE_COMMAND),
        {QStringLiteral("-DCMAKE_INSTALL_PREFIX=") + prefix,
            QStringLiteral("-DKORVANTA_INSTALL_TEST_BUILD=ON"), QStringLiteral("-P"),
            QStringLiteral(KORVANTA_BUILD_DIR "/cmake_install.cmake")});
    // Waits up to 300000 ms, which is five minutes; a timeout returns an empty string.
    const bool finished = install.waitForFinished(300000);
    // errors is set whether or not the install succeeds.
    if (errors)
        *errors = QString::fromLocal8Bit(install.readAll());
    if (!finished || install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0)
        return {};
    return prefix + u'/' + folder;
}
