#pragma once

#include <QByteArray>
#include <QMap>
#include <QUrl>

// One HTTP request as the rest of the client describes it. A plain record:
// callers fill in what they need and leave the rest at its default.
struct NetworkRequest {
    // Compared byte for byte: "GET", "POST", "PUT", "HEAD", ...
    QByteArray method;
    QUrl url;
    QByteArray body;
    // Sent as Content-Type only when not empty.
    QByteArray contentType;
    // Applied last, in ascending name order, so they replace any header of
    // the same name that the network layer or contentType set.
    QMap<QByteArray, QByteArray> headers;
    // Ends a transfer that stalls this long; 0 means no limit.
    int transferTimeoutMs = 15000;
    // Hard deadline of one attempt from the moment it is sent; 0 or less
    // means none.
    int attemptTimeoutMs = 0;
    // 0 follows redirects that are not less safe (never https to http); any
    // other value follows none and hands back the 3xx answer.
    int redirectMode = 0;
};

NetworkRequest makePostRequest(const QUrl &url);
