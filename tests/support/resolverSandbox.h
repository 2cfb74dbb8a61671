#pragma once

#include <QString>

// Gives the test process a name resolution of its own, so that tests can
// drive the system resolver (getaddrinfo, QHostInfo) without sending a packet
// to the machine's DNS servers: a private network namespace holding only the
// loopback interface (brought up), and a private mount namespace in which
// /etc/resolv.conf names 127.0.0.1 (port 53) and /etc/nsswitch.conf resolves
// hosts from /etc/hosts and then DNS. The machine's own files and network are
// untouched. Needs root; must run before QCoreApplication exists, while the
// process has a single thread.
//
// Returns an empty text on success, otherwise why the sandbox is unavailable
// (tests then skip).
QString enterResolverSandbox(int systemResolverTimeoutSeconds = 2);
