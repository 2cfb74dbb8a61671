import QtQuick
import QtQuick.Layouts

// The password reset for a signed-out user: a code to an e-mail address or a
// mainland mobile number, the code typed back, then the new password twice.
// The back end's reset state says which step shows. The reset signs nobody
// in: a success banner stays until the user goes back to the login screen.
// Every visit, and every change of mode, starts at the first step.
AuthScreen {
    id: resetView

    property bool active: false
    property string resetMode: "email"
    readonly property bool phoneMode: resetMode === "phone"
    property string pendingEmail: ""
    property string pendingPhone: ""
    property int resendCooldown: 0
    property bool passwordsVisible: false
    property bool initialized: false

    readonly property int resendCooldownSeconds: 60
    readonly property int minPasswordLength: 8
    readonly property int maxPasswordLength: 64

    readonly property color successBackgroundColor: Theme.authSuccessBackgroundColor
    readonly property color successBorderColor: Theme.authSuccessBorderColor
    readonly property color successTextColor: Theme.authSuccessTextColor

    // AuthHandler::PasswordResetState
    readonly property int stateIdle: 0
    readonly property int stateSendingCode: 1
    readonly property int stateCodeSent: 2
    readonly property int stateVerifyingCode: 3
    readonly property int stateCodeVerified: 4
    readonly property int stateResetting: 5
    readonly property int stateCompleted: 6

    signal navigateToLogin()
    signal resetModeChangeRequested(string mode)

    function clearErrors() {
        errorText.text = ""
    }

    // The action of the step shown, which a message must not hide.
    function primaryButton() {
        if (contactInput.visible)
            return sendCodeButton
        if (codeStep.visible)
            return codeStep.verifyButton
        return newPasswordStep.visible ? newPasswordStep.submitButton : null
    }

    function pendingContactLabel() {
        return phoneMode ? "+86 " + pendingPhone : pendingEmail
    }

    function resetFields() {
        pendingEmail = ""
        pendingPhone = ""
        resendCooldown = 0
        passwordsVisible = false
        contactInput.emailField.text = ""
        contactInput.phoneField.text = ""
        codeStep.codeField.text = ""
        newPasswordStep.passwordField.text = ""
        newPasswordStep.confirmPasswordField.text = ""
        clearErrors()
        shell.scrollToTop()
    }

    function resetForm() {
        auth.resetPasswordResetState()
        resetFields()
    }

    // The main view owns the mode; its change comes back through `resetMode`
    // and starts the reset over.
    function switchResetMode(mode) {
        resetModeChangeRequested(mode)
    }

    function sendResetCode() {
        clearErrors()
        if (phoneMode) {
            const phone = contactInput.phoneField.text
            if (!validChinaPhone(phone)) {
                errorText.text = Translations.t("error_invalid_phone")
                return
            }
            pendingPhone = phone
            auth.sendPhonePasswordResetCode(phone)
            return
        }
        const email = AuthValidation.normalizedEmail(contactInput.emailField.text)
        if (!AuthValidation.validEmailAddress(email)) {
            errorText.text = Translations.t("error_invalid_email")
            return
        }
        pendingEmail = email
        auth.sendPasswordResetCode(email)
    }

    // An earlier error stays until the resend's outcome replaces it.
    function resendResetCode() {
        if (phoneMode)
            auth.sendPhonePasswordResetCode(pendingPhone)
        else
            auth.sendPasswordResetCode(pendingEmail)
    }

    function verifyResetCode() {
        clearErrors()
        if (phoneMode)
            auth.verifyPhonePasswordResetCode(pendingPhone, codeStep.codeField.text)
        else
            auth.verifyPasswordResetCode(pendingEmail, codeStep.codeField.text)
    }

    // The back end resets with the code it accepted in the second step.
    function submitResetPassword() {
        clearErrors()
        if (phoneMode)
            auth.resetPhonePassword(pendingPhone, newPasswordStep.passwordField.text)
        else
            auth.resetPassword(pendingEmail, newPasswordStep.passwordField.text)
    }

    function passwordLengthValid() {
        return newPasswordStep.lengthValid()
    }
    function passwordHasLetter() {
        return newPasswordStep.hasLetter()
    }
    function passwordHasNumber() {
        return newPasswordStep.hasNumber()
    }
    function passwordHasValidCharacters() {
        return newPasswordStep.hasValidCharacters()
    }
    function passwordMeetsRequirements() {
        return newPasswordStep.meetsRequirements()
    }

    Component.onCompleted: {
        initialized = true
        if (active)
            resetForm()
    }

    onActiveChanged: {
        if (initialized)
            resetForm()
    }

    onResetModeChanged: {
        if (initialized)
            resetForm()
    }

    Connections {
        target: auth

        function onPasswordResetCodeSent() {
            resetView.clearErrors()
            resetView.resendCooldown = resetView.resendCooldownSeconds
            shell.scrollToTop()
        }
        function onPasswordResetCodeVerified() {
            resetView.clearErrors()
            shell.scrollToTop()
        }
        function onPasswordResetSucceeded() {
            resetView.clearErrors()
            shell.scrollToTop()
        }
        function onPasswordResetCodeFailed(error) {
            errorText.text = Translations.translateError(error)
        }
        function onPasswordResetCodeVerificationFailed(error) {
            errorText.text = Translations.translateError(error)
        }
        function onPasswordResetFailed(error) {
            errorText.text = Translations.translateError(error)
        }
    }

    Timer {
        id: resendTimer
        objectName: "resendTimer"
        interval: 1000
        repeat: true
        running: resetView.resendCooldown > 0
        onTriggered: resetView.resendCooldown = Math.max(0, resetView.resendCooldown - 1)
    }

    AuthFormShell {
        id: shell
        objectName: "shell"
        minimumHeight: 560
        scrollObjectName: "resetScroll"
        formObjectName: "resetFormContent"
        messages: [successText, errorText]

        AuthContactInput {
            id: contactInput
            objectName: "contactStep"
            visible: auth.passwordResetState === resetView.stateIdle
                     || auth.passwordResetState === resetView.stateSendingCode
            phoneMode: resetView.phoneMode
            fieldsEnabled: !auth.isLoading
            onEdited: resetView.clearErrors()

            AuthPrimaryButton {
                id: sendCodeButton
                objectName: "sendCodeButton"
                Layout.topMargin: 10
                enabled: !auth.isLoading
                         && (resetView.phoneMode
                             ? resetView.validChinaPhone(contactInput.phoneField.text)
                             : contactInput.emailField.text !== "")
                busy: auth.isLoading
                text: Translations.t(auth.isLoading ? "sending" : "send_verification_code")
                onClicked: resetView.sendResetCode()
            }
        }

        VerificationCodeStep {
            id: codeStep
            objectName: "codeStep"
            visible: auth.passwordResetState === resetView.stateCodeSent
                     || auth.passwordResetState === resetView.stateVerifyingCode
            contact: resetView.pendingContactLabel()
            resendCooldown: resetView.resendCooldown
            busy: auth.isLoading
            onEdited: resetView.clearErrors()
            onResendRequested: resetView.resendResetCode()
            onVerifyRequested: resetView.verifyResetCode()
        }

        NewPasswordStep {
            id: newPasswordStep
            objectName: "newPasswordStep"
            visible: auth.passwordResetState === resetView.stateCodeVerified
                     || auth.passwordResetState === resetView.stateResetting
            passwordLabelKey: "new_password"
            showInviteCode: false
            submitObjectName: "resetButton"
            submitKey: "reset_password"
            submitBusyKey: "resetting_password"
            busy: auth.isLoading
            passwordsVisible: resetView.passwordsVisible
            minPasswordLength: resetView.minPasswordLength
            maxPasswordLength: resetView.maxPasswordLength
            onPasswordsVisibleToggled: resetView.passwordsVisible = !resetView.passwordsVisible
            onEdited: resetView.clearErrors()
            onSubmitRequested: resetView.submitResetPassword()
        }

        AuthMessageBanner {
            id: successText
            objectName: "successText"
            visible: auth.passwordResetState === resetView.stateCompleted
            success: true
            text: Translations.t("password_reset_success")
            onShown: shell.reveal([successText, loginLinkButton])
        }

        AuthMessageBanner {
            id: errorText
            objectName: "errorText"
            visible: text !== ""
            onShown: shell.reveal([errorText, resetView.primaryButton()])
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: resetView.dividerColor
        }

        AuthLinkButton {
            objectName: "switchResetMethodButton"
            visible: auth.passwordResetState !== resetView.stateCompleted
                     && (auth.phoneRegistrationEnabled || resetView.phoneMode)
            enabled: !auth.isLoading
            text: Translations.t(resetView.phoneMode ? "reset_with_email" : "reset_with_phone")
            onClicked: resetView.switchResetMode(resetView.phoneMode ? "email" : "phone")
        }

        AuthLinkButton {
            id: loginLinkButton
            objectName: "loginLinkButton"
            enabled: !auth.isLoading
            text: Translations.t("back_to_login")
            onClicked: {
                auth.resetPasswordResetState()
                resetView.navigateToLogin()
            }
        }
    }
}
