#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

// `object` with the member at `path` set to `value`, for tests that change
// one thing in a configuration. A part "name[i]" is item i of the list
// "name"; a plain name whose value is a list stands for its first item. An
// undefined value removes the member.
QJsonObject withMember(QJsonObject object, const QStringList &path, const QJsonValue &value);
