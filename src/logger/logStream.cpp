#include "logStream.h"

#include "encryptedLogStore.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {

constexpr auto kAppSource = "app";

// True while a line is being formatted and handed on by this thread; a log
// statement or Qt message raised meanwhile (for instance by the store itself)
// produces no line instead of recursing.
thread_local bool formattingLogLine = false;

class FormattingGuard {
public:
    FormattingGuard() { formattingLogLine = true; }
    ~FormattingGuard() { formattingLogLine = false; }
    FormattingGuard(const FormattingGuard &) = delete;
    FormattingGuard &operator=(const FormattingGuard &) = delete;
};

QString qtMessageTypeWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("debug");
    case QtWarningMsg:
        return QStringLiteral("warning");
    case QtCriticalMsg:
        return QStringLiteral("critical");
    case QtFatalMsg:
        return QStringLiteral("fatal");
    case QtInfoMsg:
        return QStringLiteral("info");
    }
    return QStringLiteral("unknown");
}

} // namespace

BaseStream::BaseStream(const std::source_location &location) : m_location(location) { }

BaseStream::~BaseStream()
{
    if (formattingLogLine)
        return;
    FormattingGuard guard;
    try {
        const std::string collected = m_text.str();
        const QString text = QString::fromUtf8(collected.data(), qsizetype(collected.size()));
        // The collected text is substituted last, so place markers inside it
        // stay as they are.
        const QString line = QStringLiteral("%1 [%2:%3] [%4]: %5")
                                 .arg(logLinePrefix(), QString::fromUtf8(m_location.file_name()))
                                 .arg(m_location.line())
                                 .arg(QString::fromUtf8(m_location.function_name()), text);
        appendLogRecord(kAppSource, line);
    } catch (...) {
        // A line that cannot be formatted is dropped; the statement goes on.
    }
}

std::ostream &operator<<(std::ostream &stream, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return stream.write(utf8.constData(), utf8.size());
}

QString logLinePrefix()
{
    return QStringLiteral("[%1 pid=%2]")
        .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
        .arg(QCoreApplication::applicationPid());
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (formattingLogLine)
        return;
    FormattingGuard guard;
    try {
        const auto orUnknown = [](const char *value, const char *fallback) {
            return QString::fromUtf8(value ? value : fallback);
        };
        const QString line =
            QStringLiteral("%1 [Qt type=%2 category=%3] [%4:%5] [%6]: %7")
                .arg(logLinePrefix(), qtMessageTypeWord(type),
                    orUnknown(context.category, "default"), orUnknown(context.file, "<unknown>"))
                .arg(context.line)
                .arg(orUnknown(context.function, "<unknown>"), message);
        appendLogRecord(kAppSource, line);
    } catch (...) {
    }
}

void installLogging()
{
    qInstallMessageHandler(qtMessageHandler);
    if (formattingLogLine)
        return;
    FormattingGuard guard;
    flushEncryptedLogs();
}
