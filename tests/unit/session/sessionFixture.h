#pragma once

#include "appSettings.h"
#include "backend/authHandler.h"
#include "backend/secretStore.h"
#include "directApiTransport.h"
#include "panelAccounts.h"
#include "testPanel.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

// A new start of the client: a session object that has read nothing yet.
class FreshAuth : public AuthHandler { };

// Ann's account (id 7) on a test panel over TLS, reached through the real
// HTTP layer. Each one starts from an empty settings file.
//
// Requests go straight to the panel, or, with Route::ApiClient, the way the
// client sends them: the panel is then also the configuration host whose
// document names it as the API endpoint.
class SessionPanel {
public:
    enum class Route { Direct, ApiClient };

    static inline const QString kEmail = QStringLiteral("ann@example.com");
    static inline const QString kPassword = QStringLiteral("correct horse battery");
    static inline const QString kTelephone = QStringLiteral("13800138000");
    static inline const QString kSmsCode = QStringLiteral("246810");

    // Once per test process, before the first request.
    static void setUpProcess()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
    }

    explicit SessionPanel(Route route = Route::Direct)
    {
        QFile::remove(appSettings().fileName());
        m_listening = panel.listen();
        PanelAccounts::Account ann;
        ann.id = 7;
        ann.email = kEmail;
        ann.telephone = kTelephone;
        ann.password = kPassword;
        ann.smsCode = kSmsCode;
        ann.balance = 250;
        ann.referCode = QStringLiteral("ANN7");
        accounts.addAccount(ann);
        if (route == Route::Direct) {
            m_transport = std::make_unique<DirectApiTransport>(panel.origin());
            return;
        }
        panel.setRoute("GET", "/korvanta.json",
            PanelResponse::json(
                QJsonObject {{QStringLiteral("api_domains"), QJsonArray {panel.hostPort()}}}));
        qputenv("KORVANTA_TEST_CONFIG_HOSTS", panel.hostPort().toUtf8());
    }

    bool listening() const { return m_listening; }

    // The secret service takes saved and removed secrets in the background.
    // What a later start or the settings file shows is what stands once that
    // work has ended, as when the client's event loop has run on.
    static bool settle()
    {
        return QTest::qWaitFor([] { return SecretStore::unfinishedJobs() == 0; }, 60000);
    }

    // A new start of the client with what the last one stored.
    static std::unique_ptr<FreshAuth> restarted()
    {
        settle();
        auto auth = std::make_unique<FreshAuth>();
        auth->initializeSession();
        return auth;
    }

    TestPanel panel;
    PanelAccounts accounts {&panel};

private:
    bool m_listening = false;
    std::unique_ptr<DirectApiTransport> m_transport;
};
