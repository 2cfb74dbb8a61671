#pragma once

#include "config/configOptions.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The "route" object of a proxy-core configuration: sniffing, the client's
// own traffic and private addresses direct, DNS answered by the core, IPv6,
// DNS over TLS, QUIC and STUN refused, and with rule use Chinese destinations
// direct through four binary rule sets; everything else goes to the selector.

// The rule sets, in declaration order; each is the resource ":/rules/<name>.srs".
const QStringList &ruleSetNames();

// The folder "rules" under the writable application data location; empty
// when there is no such location.
QString ruleSetDirectory();

// Copies the bundled rule sets of `names` into ruleSetDirectory(), creating
// it, and rewrites a file only when its content differs. Returns the folder,
// or an empty text after logging the cause.
QString extractRuleSets(const QStringList &names);

// Empty when rule use is on and the rule sets cannot be published.
QJsonObject buildRoute(const QString &selectorTag, const ProxyConfigOptions &options);
