// Whether the panel lets new accounts register with a telephone number. It is
// asked once and the answer kept in the settings file for every later start.
#include "backend/authHandler.h"

#include "appSettings.h"
#include "backend/apiResponse.h"
#include "backend/apiTransport.h"
#include "network/apiPaths.h"
#include "network/networkError.h"

#include <QSettings>

namespace {

const QString kPhoneRegistrationKey =
    QStringLiteral("RegistrationMethods/phoneRegistrationEnabled");

NetworkRequest siteConfigRequest()
{
    NetworkRequest request;
    request.method = "GET";
    request.url = QUrl(apiSiteConfigUrl);
    request.transferTimeoutMs = 15000;
    request.attemptTimeoutMs = 0;
    return request;
}

// data.auth.mobile.enable; only a JSON true counts.
bool phoneSwitch(const QJsonObject &answer)
{
    const QJsonObject data = API::Read::object(answer.value(QStringLiteral("data")));
    const QJsonObject auth = API::Read::object(data.value(QStringLiteral("auth")));
    const QJsonObject mobile = API::Read::object(auth.value(QStringLiteral("mobile")));
    return API::Read::flag(mobile.value(QStringLiteral("enable")));
}

} // namespace

void AuthHandler::loadCachedRegistrationMethods()
{
    const QSettings settings = appSettings();
    if (!settings.contains(kPhoneRegistrationKey))
        return;
    m_phoneRegistrationEnabled = settings.value(kPhoneRegistrationKey).toBool();
    m_registrationMethodsLoaded = true;
}

void AuthHandler::ensureRegistrationMethodsLoaded()
{
    if (m_registrationMethodsLoaded || m_registrationMethodsLoading)
        return;
    m_registrationMethodsLoading = true;
    ApiTransport::current().send(siteConfigRequest(), this,
        [this](const NetworkResult &result) {
            m_registrationMethodsLoading = false;
            // Whatever the outcome, the screens stop waiting for it; a switch
            // that could not be learnt stays off until the next start.
            m_registrationMethodsLoaded = true;
            if (!result.error) {
                const QJsonObject answer = result.json().object();
                // An error answer that still says "success" must not be
                // kept for good as the panel's switch.
                if (isApiSuccess(answer)) {
                    m_phoneRegistrationEnabled = phoneSwitch(answer);
                    QSettings settings = appSettings();
                    settings.setValue(kPhoneRegistrationKey, m_phoneRegistrationEnabled);
                    settings.sync();
                }
            }
            emit registrationMethodsChanged();
        },
        {});
}
