import QtQuick

// Stands in for AuthHandler (`auth`).
Stub {
    property bool isLoggedIn: false
    property bool isLoading: false
    property bool isInitializing: false
    property string userId: ""
    property string userEmail: ""
    property string userTelephone: ""
    property double userBalance: 0
    property double userGiftAmount: 0
    property string userReferCode: ""
    property bool phoneRegistrationEnabled: false
    property bool registrationMethodsLoaded: false
    property int registrationState: 0
    property int passwordResetState: 0

    signal loginFailed(string error)
    signal loginSucceeded()
    signal phoneLoginCodeSent()
    signal phoneLoginCodeFailed(string error)
    signal verificationCodeSent()
    signal verificationCodeFailed(string error)
    signal codeVerified()
    signal codeVerificationFailed(string error)
    signal registrationSucceeded()
    signal registrationFailed(string error)
    signal sessionRestored()
    signal sessionExpired()
    signal sessionGenerationChanged()
    signal authRecoveryFinished(bool recovered)
    signal tokenValidationFailed(string error)
    signal passwordResetCodeSent()
    signal passwordResetCodeFailed(string error)
    signal passwordResetCodeVerified()
    signal passwordResetCodeVerificationFailed(string error)
    signal passwordResetSucceeded()
    signal passwordResetFailed(string error)
    signal registrationMethodsChanged()

    function login(email: string, password: string): bool {
        return _called("login", [email, password], true)
    }
    function loginWithPhonePassword(telephone: string, password: string): bool {
        return _called("loginWithPhonePassword", [telephone, password], true)
    }
    function loginWithPhoneCode(telephone: string, password: string, code: string): bool {
        return _called("loginWithPhoneCode", [telephone, password, code], true)
    }
    // Signs out at once, as the real one does.
    function logout() {
        _called("logout", [], undefined)
        userEmail = ""
        userTelephone = ""
        isLoggedIn = false
        sessionGenerationChanged()
    }
    function requestPhoneLoginCode(telephone: string, password: string) {
        _called("requestPhoneLoginCode", [telephone, password], undefined)
    }
    function sendPhoneLoginVerificationCode(telephone: string) {
        _called("sendPhoneLoginVerificationCode", [telephone], undefined)
    }
    function sendVerificationCode(email: string) {
        _called("sendVerificationCode", [email], undefined)
    }
    function sendPhoneVerificationCode(telephone: string) {
        _called("sendPhoneVerificationCode", [telephone], undefined)
    }
    function verifyCode(email: string, code: string) {
        _called("verifyCode", [email, code], undefined)
    }
    function verifyPhoneCode(telephone: string, code: string) {
        _called("verifyPhoneCode", [telephone, code], undefined)
    }
    // Both overloads: the invitation code is optional.
    function registerAccount(email: string, password: string, inviteCode: string) {
        _called("registerAccount", inviteCode === undefined ? [email, password]
                                                            : [email, password, inviteCode], undefined)
    }
    function registerPhoneAccount(telephone: string, password: string, inviteCode: string) {
        _called("registerPhoneAccount", inviteCode === undefined ? [telephone, password]
                                                                 : [telephone, password, inviteCode],
                undefined)
    }
    function resetRegistrationState() {
        _called("resetRegistrationState", [], undefined)
    }
    function sendPasswordResetCode(email: string) {
        _called("sendPasswordResetCode", [email], undefined)
    }
    function sendPhonePasswordResetCode(telephone: string) {
        _called("sendPhonePasswordResetCode", [telephone], undefined)
    }
    function verifyPasswordResetCode(email: string, code: string) {
        _called("verifyPasswordResetCode", [email, code], undefined)
    }
    function verifyPhonePasswordResetCode(telephone: string, code: string) {
        _called("verifyPhonePasswordResetCode", [telephone, code], undefined)
    }
    function resetPassword(email: string, password: string) {
        _called("resetPassword", [email, password], undefined)
    }
    function resetPhonePassword(telephone: string, password: string) {
        _called("resetPhonePassword", [telephone, password], undefined)
    }
    function resetPasswordResetState() {
        _called("resetPasswordResetState", [], undefined)
    }
    function ensureRegistrationMethodsLoaded() {
        _called("ensureRegistrationMethodsLoaded", [], undefined)
    }
    function initializeSession() {
        _called("initializeSession", [], undefined)
    }
    function validateToken(): bool {
        return _called("validateToken", [], true)
    }
    function refreshUserInfo() {
        _called("refreshUserInfo", [], undefined)
    }
    function recoverFromAuthFailure(failedToken: string): bool {
        return _called("recoverFromAuthFailure", [failedToken], false)
    }
    function isRecoveringSession(): bool {
        return _called("isRecoveringSession", [], false)
    }
    function authRecoveryError(): string {
        return _called("authRecoveryError", [], "")
    }
    function sessionGeneration(): double {
        return _called("sessionGeneration", [], 0)
    }
}
