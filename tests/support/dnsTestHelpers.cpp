/*
 * Helpers for DNS tests: resolver options that ask only fake servers, address lists as text, a
 * single timed lookup, and a capture of Qt log messages. The capture installs a global message
 * handler. That handler appends each message to a file-level list under a mutex, then passes the
 * message on to the handler it replaced. Every QtMessageCapture object shares the list and the
 * saved handler.
 */
#include "dnsTestHelpers.h"

#include "dns/lookup.h"
#include "fakeDnsServer.h"

#include <QMutex>
#include <QTest>
#include <QTimer>

namespace {

QMutex captureMutex;
QList<QtMessageCapture::Message> captured;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&captureMutex);
        // A missing category or file name is stored as an empty string.
        captured.append({type, QString::fromUtf8(context.category ? context.category : ""),
            QString::fromUtf8(context.file ? context.file : ""), text});
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

AppDnsResolver::Options fakeServerOptions(const QList<const FakeDnsServer *> &servers)
{
    AppDnsResolver::Options options;
    // The default server list is emptied so that only the given fake servers are asked.
    options.servers.clear();
    for (const FakeDnsServer *server : servers)
        options.servers.append(server->server());
    options.systemFallback = false;
    options.logging = false;
    return options;
}

QStringList addressTexts(const QList<QHostAddress> &addresses)
{
    QStringList texts;
    for (const QHostAddress &address : addresses)
        texts.append(address.toString());
    return texts;
}

void LookupRun::start(const AppDnsResolver::Options &options, const QString &name)
{
    // The lookup is a child of parent, so it is deleted with the LookupRun, and the QPointer then
    // reads null.
    lookup = new Lookup(&parent, name, options,
        [this](Lookup *, const AppDnsResolver::Result &received, quint32 ttlSeconds) {
            result = received;
            ttl = ttlSeconds;
            ++completions;
            completedAtMs = clock.elapsed();
        });
    clock.start();
    // The start is only queued: it runs when the event loop turns, as it does in wait, and it is
    // dropped if the lookup is deleted first.
    QTimer::singleShot(0, lookup, [target = lookup.data()] { target->start(); });
}

bool LookupRun::wait(int timeoutMs)
{
    // qWaitFor spins the event loop, which runs the queued start and the lookup's work; false
    // means no completion within timeoutMs.
    return QTest::qWaitFor([this] { return completions > 0; }, timeoutMs);
}

QtMessageCapture::QtMessageCapture()
{
    QMutexLocker lock(&captureMutex);
    captured.clear();
    // The replaced handler is saved both to pass messages on to it and to restore it in the
    // destructor.
    previousHandler = qInstallMessageHandler(captureHandler);
}

QtMessageCapture::~QtMessageCapture()
{
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&captureMutex);
    previousHandler = nullptr;
    captured.clear();
}

QList<QtMessageCapture::Message> QtMessageCapture::messages() const
{
    QMutexLocker lock(&captureMutex);
    return captured;
}

QList<QtMessageCapture::Message> QtMessageCapture::withPrefix(const QString &prefix) const
{
    QList<Message> matching;
    // messages returns a copy taken under the lock, so the filtering needs no lock.
    for (const Message &message : messages()) {
        if (message.text.startsWith(prefix))
            matching.append(message);
    }
    return matching;
}
