#pragma once

#include <QJsonObject>
#include <QString>

#include <vector>

// The panel's announcements. Fields bear the names of their JSON keys; a
// missing key, or one of another JSON type, reads as 0, false or empty.
namespace API {

struct Announcement {
    qint32 id = 0;
    QString title;
    QString content;
    bool show = false;
    bool pinned = false;
    bool popup = false;
    // Carried as the panel sends them; nothing here reads them as times.
    qint64 created_at = 0;
    qint64 updated_at = 0;

    static Announcement fromJson(const QJsonObject &json);
};

// The whole answer of GET /v1/public/announcement/list.
struct AnnouncementListResponse {
    QString msg;
    int total = 0; // data.total
    std::vector<Announcement> announcements; // data.announcements, in order

    static AnnouncementListResponse fromJson(const QJsonObject &json);
};

} // namespace API
