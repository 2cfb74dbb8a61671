#include "appLog.h"

#include "logTestKey.h"
#include "logger/encryptedLogStore.h"

#include <QStandardPaths>

QStringList AppLog::take()
{
    flushEncryptedLogs();
    const QStringList messages =
        LogTestKey::messagesOf(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + QStringLiteral("/log.txt.enc"));
    QStringList texts;
    for (qsizetype i = m_seen; i < messages.size(); ++i) {
        // "[time pid=N] [file:line] [function]: text"
        const QString &message = messages.at(i);
        const qsizetype start = message.indexOf(QStringLiteral("]: "));
        texts.append(start < 0 ? message : message.mid(start + 3));
    }
    m_seen = messages.size();
    return texts;
}
