#pragma once

#include "dns/appDnsResolver.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class FakeDnsServer;
class Lookup;

// Options for a resolver or lookup that asks only the given fake servers and
// never the system resolver (which would reach the machine's own DNS).
AppDnsResolver::Options fakeServerOptions(const QList<const FakeDnsServer *> &servers);

QStringList addressTexts(const QList<QHostAddress> &addresses);

// One lookup, started the way the resolver starts it (a zero-delay single
// shot), with its completion recorded and timed from the start.
struct LookupRun {
    QObject parent;
    std::optional<AppDnsResolver::Result> result;
    quint32 ttl = 0;
    int completions = 0;
    qint64 completedAtMs = -1;
    QElapsedTimer clock;
    QPointer<Lookup> lookup;

    void start(const AppDnsResolver::Options &options, const QString &name);
    bool wait(int timeoutMs);
};

// Collects the Qt messages written while it lives (and passes them on to the
// handler that was installed before).
class QtMessageCapture {
public:
    struct Message {
        QtMsgType type;
        QString category;
        QString file;
        QString text;
    };

    QtMessageCapture();
    ~QtMessageCapture();
    QtMessageCapture(const QtMessageCapture &) = delete;
    QtMessageCapture &operator=(const QtMessageCapture &) = delete;

    QList<Message> messages() const;
    // Messages whose text starts with `prefix`.
    QList<Message> withPrefix(const QString &prefix) const;
};
