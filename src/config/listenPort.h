#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// Finds a TCP port that is free on `address` right now: `preferred` or one of
// the 99 after it, else one the system assigns, else `preferred` itself after
// a log line. Only a snapshot: nothing stays bound, so another program may
// still take the port before the core binds it. `label` names the port in the
// log.
int chooseListenPort(const QString &address, int preferred, const char *label);

// The port a throw-away TCP server could listen on (the system's choice when
// `port` is 0), or 0 when listening failed.
quint16 probeListenPort(const QHostAddress &address, quint16 port);

// The port among `ports` that the core's error text reports it could not bind
// because another program holds it ("listen tcp 127.0.0.1:1080: bind: address
// already in use"), or 0 when the error is about something else.
int takenListenPort(const QString &coreError, const QList<int> &ports);
