/*
 * Serves the test panel's announcement list through one GET handler that reads the current list
 * and delay at each request, so setAnnouncements or loadScenario may replace the list at any time.
 * Each answer, refusal or page, is held back by the current delay.
 */
#include "panelAnnouncements.h"

#include "testPanel.h"

#include <QJsonDocument>

const QByteArray PanelAnnouncements::kPath = "/v1/public/announcement/list";

PanelAnnouncements::PanelAnnouncements(TestPanel *panel, QObject *parent)
    : QObject(parent), m_panel(panel)
{
    panel->setRouteHandler("GET", kPath, [this](const PanelRequest &request) {
        // Only the presence of the header is checked; any non-empty value counts as signed in.
        if (request.header("authorization").isEmpty())
            return PanelResponse::json(QJsonObject {{QStringLiteral("code"), 40002},
                                           {QStringLiteral("msg"), QStringLiteral("请先登录")}})
                .withDelay(m_delayMs);
        const QUrlQuery query = request.queryItems();
        const bool popupOnly = query.queryItemValue(QStringLiteral("popup")) == QLatin1String("true");
        // A missing or non-numeric page reads as 0 and is raised to 1; size falls back to 10 when
        // it is missing, zero or negative.
        const int page = qMax(1, query.queryItemValue(QStringLiteral("page")).toInt());
        const int sizeValue = query.queryItemValue(QStringLiteral("size")).toInt();
        const int size = sizeValue > 0 ? sizeValue : 10;

        QJsonArray matching;
        for (const QJsonValue &announcement : m_announcements) {
            if (!popupOnly || announcement.toObject().value(QStringLiteral("popup")).toBool())
                matching.append(announcement);
        }
        QJsonArray slice;
        // Page 2 of size 10 with 25 matches starts at index 10 and takes items 10 to 19. A page
        // past the end gives an empty slice, while total still counts every match.
        for (qsizetype i = qsizetype(page - 1) * size; i < matching.size() && slice.size() < size;
             ++i)
            slice.append(matching.at(i));
        const QJsonObject data {{QStringLiteral("total"), matching.size()},
            {QStringLiteral("announcements"), slice}};
        return PanelResponse::json(QJsonObject {{QStringLiteral("code"), 200},
                                       {QStringLiteral("msg"), QStringLiteral("success")},
                                       {QStringLiteral("data"), data}})
            .withDelay(m_delayMs);
    });
}

QJsonObject PanelAnnouncements::item(int id, const QString &title, Flags flags)
{
    // The content is derived from the title, and both timestamps carry the same fixed value for
    // every item.
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("content"), QStringLiteral("Details of ") + title},
        {QStringLiteral("show"), flags.show},
        {QStringLiteral("pinned"), flags.pinned},
        {QStringLiteral("popup"), flags.popup},
        {QStringLiteral("created_at"), 1735689600},
        {QStringLiteral("updated_at"), 1735689600},
    };
}

bool PanelAnnouncements::loadScenario(const QJsonObject &scenario, QString *error)
{
    const QJsonValue announcements = scenario.value(QStringLiteral("announcements"));
    // A scenario without the key leaves the current list untouched; an array replaces it wholly.
    if (announcements.isUndefined())
        return true;
    if (!announcements.isArray()) {
        if (error)
            *error = QStringLiteral("\"announcements\" must be an array");
        return false;
    }
    // The array goes through JSON text so the panel can replace its placeholders. If the
    // substituted text no longer parses as an array, the list ends up empty.
    m_announcements = QJsonDocument::fromJson(m_panel->substitute(
                                                  QJsonDocument(announcements.toArray()).toJson()))
                          .array();
    return true;
}
