#include "appLog.h"

#include "logTestKey.h"
#include "logger/encryptedLogStore.h"

#include <QStandardPaths>

QStringList AppLog::take()
{
    flushEncryptedLogs();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/log.txt.enc");
    const QStringList current = LogTestKey::messagesOf(path);
    // The file was rotated since the last call: what was not seen yet of it
    // is now the end of the ".1" copy.
    const QStringList messages = current.size() < m_seen
        ? LogTestKey::messagesOf(path + QStringLiteral(".1")).mid(m_seen) + current
        : current.mid(m_seen);
    m_seen = current.size();

    QStringList texts;
    for (const QString &message : messages) {
        // "[time pid=N] [file:line] [function]: text"
        const qsizetype start = message.indexOf(QStringLiteral("]: "));
        texts.append(start < 0 ? message : message.mid(start + 3));
    }
    return texts;
}
