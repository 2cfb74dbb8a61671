#pragma once

// The announcement list of the test panel (GET /v1/public/announcement/list),
// answered the way the real panel answers it: an envelope whose data holds
// "total" and the "announcements" of the requested page.
//
//     PanelAnnouncements announcements(&panel);
//     announcements.setAnnouncements({
//         PanelAnnouncements::item(1, "Maintenance", {.pinned = true}),
//         PanelAnnouncements::item(2, "New routes", {.popup = true}),
//     });
//     announcements.setDelayMs(300);   // answers arrive late
//
// A request without an Authorization header gets code 40002. "popup=true"
// limits the answer to pop-up announcements; "page" and "size" (1 and 10
// when absent) pick the slice. Scenario files (see testPanel.h) may carry
// "announcements": [<announcement objects>], whose texts may name the panel
// as "{{origin}}" or "{{hostPort}}".

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

class TestPanel;

class PanelAnnouncements : public QObject {
    Q_OBJECT

public:
    struct Flags {
        bool show = true;
        bool pinned = false;
        bool popup = false;
    };

    static const QByteArray kPath;

    explicit PanelAnnouncements(TestPanel *panel, QObject *parent = nullptr);

    // One announcement object as the panel sends it.
    static QJsonObject item(int id, const QString &title, Flags flags);
    static QJsonObject item(int id, const QString &title) { return item(id, title, Flags {}); }

    void setAnnouncements(const QJsonArray &announcements) { m_announcements = announcements; }
    void setDelayMs(int delayMs) { m_delayMs = delayMs; }

    bool loadScenario(const QJsonObject &scenario, QString *error = nullptr);

private:
    TestPanel *m_panel;
    QJsonArray m_announcements;
    int m_delayMs = 0;
};
