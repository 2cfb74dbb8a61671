/*
 * Defines the panel API URL constants declared in apiPaths.h, each a fixed path appended to
 * apiBaseUrl, the https scheme plus the build's placeholder host. Every constant reads apiBaseUrl
 * during its own dynamic initialisation, so none of them may move to another translation unit,
 * where the order of initialisation relative to apiBaseUrl is unspecified. Code that runs during
 * static initialisation in other files cannot rely on these having been built yet.
 */
#include "apiPaths.h"

#include "buildConfig.h"

// Defined in this one file, base first, so that static initialisation builds
// them in this order.
const QString apiBaseUrl = QStringLiteral("https://") + BuildConfig::apiPlaceholderHost();

// No constant carries a query string or a trailing slash, so any parameters go on the URL built
// from it.
const QString apiLoginUrl = apiBaseUrl + QStringLiteral("/v1/auth/login");
const QString apiLoginTelephoneUrl = apiBaseUrl + QStringLiteral("/v1/auth/login/telephone");
const QString apiRegisterUrl = apiBaseUrl + QStringLiteral("/v1/auth/register");
const QString apiRegisterTelephoneUrl = apiBaseUrl + QStringLiteral("/v1/auth/register/telephone");
const QString apiResetUrl = apiBaseUrl + QStringLiteral("/v1/auth/reset");
const QString apiResetTelephoneUrl = apiBaseUrl + QStringLiteral("/v1/auth/reset/telephone");
const QString apiSendCodeUrl = apiBaseUrl + QStringLiteral("/v1/common/send_code");
const QString apiSendSmsCodeUrl = apiBaseUrl + QStringLiteral("/v1/common/send_sms_code");
const QString apiCheckVerificationCodeUrl =
    apiBaseUrl + QStringLiteral("/v1/common/check_verification_code");
const QString apiSiteConfigUrl = apiBaseUrl + QStringLiteral("/v1/common/site/config");
const QString apiUserInfoUrl = apiBaseUrl + QStringLiteral("/v1/public/user/info");
const QString apiUserSubscribeUrl = apiBaseUrl + QStringLiteral("/v1/public/user/subscribe");
const QString apiClaimFreeSubscribeUrl =
    apiBaseUrl + QStringLiteral("/v1/public/subscribe/claim_free");
// The only path here outside the /v1 tree; it still goes through the same placeholder base and
// host substitution.
const QString apiSubscribeUrl = apiBaseUrl + QStringLiteral("/api/subscribe");
const QString apiSubscribeListUrl = apiBaseUrl + QStringLiteral("/v1/public/subscribe/list");
const QString apiPaymentMethodUrl = apiBaseUrl + QStringLiteral("/v1/public/portal/payment-method");
const QString apiOrderPreUrl = apiBaseUrl + QStringLiteral("/v1/public/order/pre");
const QString apiOrderPurchaseUrl = apiBaseUrl + QStringLiteral("/v1/public/order/purchase");
const QString apiOrderRenewalUrl = apiBaseUrl + QStringLiteral("/v1/public/order/renewal");
const QString apiOrderResetUrl = apiBaseUrl + QStringLiteral("/v1/public/order/reset");
const QString apiOrderDetailUrl = apiBaseUrl + QStringLiteral("/v1/public/order/detail");
const QString apiOrderCheckoutUrl = apiBaseUrl + QStringLiteral("/v1/public/portal/order/checkout");
const QString apiAnnouncementListUrl = apiBaseUrl + QStringLiteral("/v1/public/announcement/list");
