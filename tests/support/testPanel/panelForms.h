#pragma once

// What the test panel's account routes share: the answer envelope and the
// check of a request's form (its JSON body, content type and headers), so
// that a client sending anything but the exact form is refused.

#include "testPanel.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace PanelForms {

// {"code", "msg"} and "data" unless it is undefined.
QJsonObject envelope(int code, const QString &message, const QJsonValue &data = QJsonValue());

struct Form {
    // Members that must be present, and that may be; all JSON strings except
    // those listed in `numbers`, which must be whole numbers.
    QStringList required;
    QStringList optional;
    QStringList numbers;
    // "X-Original-Forwarded-For" (an IPv4 address), "User-Agent" and
    // "Login-Type" with this value; empty: none of the three may be sent
    // (only Qt's own default User-Agent).
    QByteArray loginType;
};

// Empty when the request has exactly the form; else what is wrong with it.
// Every form is a JSON POST without an "Authorization" header.
QString problem(const PanelRequest &request, const Form &form);

// The answer to a request of the wrong form: HTTP 400 with the problem.
PanelResponse refusal(const QString &problem);

} // namespace PanelForms
