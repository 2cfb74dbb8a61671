/*
 * Reads the panel's announcement JSON into records with the shared API::Read helpers. Each missing
 * or mistyped field takes its default; the list answer's data object gives the total and the
 * announcements in array order.
 */
#include "backend/announcementRecords.h"

#include "backend/apiResponse.h"

#include <QVariant>

using namespace API;

namespace {

// The times keep every bit of a JSON integer; anything that is no number
// gives what QVariant makes of it (0 for a missing key).
qint64 panelTime(const QJsonValue &value)
{
    // Going through QVariant, a JSON string of digits also converts, and a boolean reads as 1 or
    // 0.
    return value.toVariant().toLongLong();
}

} // namespace

Announcement Announcement::fromJson(const QJsonObject &json)
{
    Announcement announcement;
    // 7 and 7.0 both read as 7, while 7.5 or a value beyond 32 bits reads as 0.
    announcement.id = Read::int32(json.value(QStringLiteral("id")));
    announcement.title = Read::text(json.value(QStringLiteral("title")));
    announcement.content = Read::text(json.value(QStringLiteral("content")));
    announcement.show = Read::flag(json.value(QStringLiteral("show")));
    announcement.pinned = Read::flag(json.value(QStringLiteral("pinned")));
    announcement.popup = Read::flag(json.value(QStringLiteral("popup")));
    announcement.created_at = panelTime(json.value(QStringLiteral("created_at")));
    announcement.updated_at = panelTime(json.value(QStringLiteral("updated_at")));
    return announcement;
}

AnnouncementListResponse AnnouncementListResponse::fromJson(const QJsonObject &json)
{
    AnnouncementListResponse response;
    response.msg = Read::text(json.value(QStringLiteral("msg")));
    // A missing or non-object data gives an empty object, so the total is 0 and the list empty.
    const QJsonObject data = Read::object(json.value(QStringLiteral("data")));
    response.total = Read::int32(data.value(QStringLiteral("total")));
    response.announcements =
        Read::recordList<Announcement>(data.value(QStringLiteral("announcements")));
    return response;
}
