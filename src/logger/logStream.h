#pragma once

#include <QString>
#include <QtGlobal>

#include <ostream>
#include <source_location>
#include <sstream>

// One log statement is one short-lived stream: the statement inserts its text
// and the destructor, at the end of the full expression, formats exactly one
// line and hands it to the encrypted log store under the source "app".
//
//     AppDebugStream() << "[Main] Starting application";
//     Logger() << "[Network][ApiClient]: " << eventJson;
//
// There are no levels and no filtering; secrets are removed by the store's
// redaction, so callers never redact.
class BaseStream {
public:
    explicit BaseStream(const std::source_location &location = std::source_location::current());
    virtual ~BaseStream();

    BaseStream(const BaseStream &) = delete;
    BaseStream &operator=(const BaseStream &) = delete;

    template<typename T>
    BaseStream &operator<<(const T &value)
    {
        m_text << value;
        return *this;
    }

private:
    std::ostringstream m_text;
    std::source_location m_location;
};

// Structured diagnostic events, the session banner and component lines.
class Logger : public BaseStream {
public:
    explicit Logger(const std::source_location &location = std::source_location::current())
        : BaseStream(location)
    {
    }
};

// Plain lines; the output is identical to Logger's.
class AppDebugStream : public BaseStream {
public:
    explicit AppDebugStream(const std::source_location &location = std::source_location::current())
        : BaseStream(location)
    {
    }
};

// QStrings are written into log streams as UTF-8.
std::ostream &operator<<(std::ostream &stream, const QString &text);

// "[<UTC time, ISO 8601 with milliseconds> pid=<process id>]", the prefix of
// every line of every log source.
QString logLinePrefix();

// Writes Qt's own messages into the same log, in their own line format.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Installs qtMessageHandler and flushes the store; start-up calls it before
// and again right after the application object exists.
void installLogging();
