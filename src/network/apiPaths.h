#pragma once

#include <QString>

// URLs of the panel API. Each is the placeholder base followed by the path.
// The base names no real host: ApiClient::send puts the chosen endpoint's
// host and port into the URL when the request is sent, so handlers build
// their requests without knowing any host, and a URL built from a constant
// names its resource the same way whichever endpoint serves it.

// "https://" and the placeholder host; no port, no path.
extern const QString apiBaseUrl;

extern const QString apiLoginUrl; // POST /v1/auth/login
extern const QString apiLoginTelephoneUrl; // POST /v1/auth/login/telephone
extern const QString apiRegisterUrl; // POST /v1/auth/register
extern const QString apiRegisterTelephoneUrl; // POST /v1/auth/register/telephone
extern const QString apiResetUrl; // POST /v1/auth/reset
extern const QString apiResetTelephoneUrl; // POST /v1/auth/reset/telephone
extern const QString apiSendCodeUrl; // POST /v1/common/send_code
extern const QString apiSendSmsCodeUrl; // POST /v1/common/send_sms_code
extern const QString apiCheckVerificationCodeUrl; // POST /v1/common/check_verification_code
extern const QString apiSiteConfigUrl; // GET  /v1/common/site/config
extern const QString apiUserInfoUrl; // GET  /v1/public/user/info
extern const QString apiUserSubscribeUrl; // GET  /v1/public/user/subscribe
extern const QString apiClaimFreeSubscribeUrl; // POST /v1/public/subscribe/claim_free
extern const QString apiSubscribeUrl; // GET  /api/subscribe?token=...
extern const QString apiSubscribeListUrl; // GET  /v1/public/subscribe/list?language=...
extern const QString apiPaymentMethodUrl; // GET  /v1/public/portal/payment-method
extern const QString apiOrderPreUrl; // POST /v1/public/order/pre
extern const QString apiOrderPurchaseUrl; // POST /v1/public/order/purchase
extern const QString apiOrderRenewalUrl; // POST /v1/public/order/renewal
extern const QString apiOrderResetUrl; // POST /v1/public/order/reset
extern const QString apiOrderDetailUrl; // GET  /v1/public/order/detail?order_no=...
extern const QString apiOrderCheckoutUrl; // POST /v1/public/portal/order/checkout
extern const QString apiAnnouncementListUrl; // GET  /v1/public/announcement/list?page=&size=&popup=
