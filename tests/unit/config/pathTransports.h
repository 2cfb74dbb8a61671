#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The transports whose settings carry a URL path, and paths the core cannot
// set as one: one table for the parser's refused links and the policy's
// rows alike, so that a transport whose path goes unchecked on either side
// fails a row. tst_sharelinks checks that every transport a link can name
// and the parser gives a path is listed here.
namespace PathTransports {

// The "type" of the link and of the outbound's transport.
inline const QStringList kTypes {QStringLiteral("ws"), QStringLiteral("http"),
    QStringLiteral("httpupgrade")};

struct BadPath {
    const char *name;
    // As the link carries it, and as the outbound does.
    QString inLink;
    QString path;
};

// The core sets the path with Go's URL parser, which refuses each.
inline const QList<BadPath> kBadPaths {
    {"a bad escape", QStringLiteral("%2Fa%25zz"), QStringLiteral("/a%zz")},
    {"a bare % at its end", QStringLiteral("%2Fa%25"), QStringLiteral("/a%")},
};

// A path with an escape the core reads.
inline const QString kGoodPath = QStringLiteral("/a%20b");

} // namespace PathTransports
