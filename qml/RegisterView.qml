import QtQuick
import QtQuick.Layouts

// The registration screen: a code to an e-mail address or a mainland mobile
// number, the code typed back, then a password (and an optional invite code)
// that creates the account and signs the user in. The back end's
// registration state says which step shows; the screen adds the choice of
// contact, the checks made before anything is sent, the resend countdown
// and the errors. Every visit starts at the first step with an empty form.
AuthScreen {
    id: registerView

    property bool active: false
    property string registrationMode: "email"
    readonly property bool phoneMode: registrationMode === "phone"
    property string pendingEmail: ""
    property string pendingPhone: ""
    property int resendCooldown: 0
    property bool passwordsVisible: false
    property bool initialized: false

    readonly property int resendCooldownSeconds: 60
    readonly property int minPasswordLength: 8
    readonly property int maxPasswordLength: 64

    // AuthHandler::RegistrationState
    readonly property int stateIdle: 0
    readonly property int stateSendingCode: 1
    readonly property int stateCodeSent: 2
    readonly property int stateVerifyingCode: 3
    readonly property int stateCodeVerified: 4
    readonly property int stateRegistering: 5
    readonly property int stateCompleted: 6

    signal navigateToLogin()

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
        newPasswordStep.inviteCodeField.text = ""
        clearErrors()
        shell.scrollToTop()
    }

    function resetForm() {
        switchRegistrationMode("email")
    }

    // A change of mode always starts over at the first step.
    function switchRegistrationMode(mode) {
        auth.resetRegistrationState()
        registrationMode = mode
        resetFields()
    }

    function sendRegistrationCode() {
        clearErrors()
        if (phoneMode) {
            const phone = contactInput.phoneField.text
            if (!validChinaPhone(phone)) {
                errorText.text = Translations.t("error_invalid_phone")
                return
            }
            pendingPhone = phone
            auth.sendPhoneVerificationCode(phone)
            return
        }
        const email = AuthValidation.normalizedEmail(contactInput.emailField.text)
        if (!AuthValidation.validEmailAddress(email)) {
            errorText.text = Translations.t("error_invalid_email")
            return
        }
        if (!AuthValidation.registerEmailAliasAllowed(email)) {
            errorText.text = Translations.t("error_email_alias_not_allowed")
            return
        }
        pendingEmail = email
        auth.sendVerificationCode(email)
    }

    // An earlier error stays until the resend's outcome replaces it.
    function resendRegistrationCode() {
        if (phoneMode)
            auth.sendPhoneVerificationCode(pendingPhone)
        else
            auth.sendVerificationCode(pendingEmail)
    }

    function verifyRegistrationCode() {
        clearErrors()
        if (phoneMode)
            auth.verifyPhoneCode(pendingPhone, codeStep.codeField.text)
        else
            auth.verifyCode(pendingEmail, codeStep.codeField.text)
    }

    // The back end registers with the code it accepted in the second step.
    function createAccount() {
        clearErrors()
        const password = newPasswordStep.passwordField.text
        const inviteCode = newPasswordStep.inviteCodeField.text
        if (phoneMode)
            auth.registerPhoneAccount(pendingPhone, password, inviteCode)
        else
            auth.registerAccount(pendingEmail, password, inviteCode)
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

    // Opening and leaving both start over, so leaving abandons a half-done
    // registration.
    onActiveChanged: {
        if (initialized)
            resetForm()
    }

    Connections {
        target: auth

        function onVerificationCodeSent() {
            registerView.clearErrors()
            registerView.resendCooldown = registerView.resendCooldownSeconds
            shell.scrollToTop()
        }
        function onCodeVerified() {
            registerView.clearErrors()
            shell.scrollToTop()
        }
        function onVerificationCodeFailed(error) {
            errorText.text = Translations.translateError(error)
        }
        function onCodeVerificationFailed(error) {
            errorText.text = Translations.translateError(error)
        }
        function onRegistrationFailed(error) {
            errorText.text = Translations.translateError(error)
        }
        function onRegistrationMethodsChanged() {
            if (!auth.phoneRegistrationEnabled && registerView.phoneMode)
                registerView.switchRegistrationMode("email")
        }
    }

    Timer {
        id: resendTimer
        objectName: "resendTimer"
        interval: 1000
        repeat: true
        running: registerView.resendCooldown > 0
        onTriggered: registerView.resendCooldown = Math.max(0, registerView.resendCooldown - 1)
    }

    AuthFormShell {
        id: shell
        objectName: "shell"
        minimumHeight: 620
        scrollObjectName: "registerScroll"
        formObjectName: "registerForm"
        messages: [errorText]

        AuthContactInput {
            id: contactInput
            objectName: "contactStep"
            visible: auth.registrationState === registerView.stateIdle
                     || auth.registrationState === registerView.stateSendingCode
            phoneMode: registerView.phoneMode
            phonePrefix: "\uD83C\uDDE8\uD83C\uDDF3 +86"
            fieldsEnabled: !auth.isLoading
            onEdited: registerView.clearErrors()

            AuthPrimaryButton {
                id: sendCodeButton
                objectName: "sendCodeButton"
                Layout.topMargin: 10
                enabled: !auth.isLoading
                         && (registerView.phoneMode
                             ? registerView.validChinaPhone(contactInput.phoneField.text)
                             : contactInput.emailField.text !== "")
                busy: auth.isLoading
                text: Translations.t(auth.isLoading ? "sending" : "send_verification_code")
                onClicked: registerView.sendRegistrationCode()
            }
        }

        VerificationCodeStep {
            id: codeStep
            objectName: "codeStep"
            visible: auth.registrationState === registerView.stateCodeSent
                     || auth.registrationState === registerView.stateVerifyingCode
            contact: registerView.pendingContactLabel()
            resendCooldown: registerView.resendCooldown
            busy: auth.isLoading
            onEdited: registerView.clearErrors()
            onResendRequested: registerView.resendRegistrationCode()
            onVerifyRequested: registerView.verifyRegistrationCode()
        }

        NewPasswordStep {
            id: newPasswordStep
            objectName: "newPasswordStep"
            visible: auth.registrationState === registerView.stateCodeVerified
                     || auth.registrationState === registerView.stateRegistering
            passwordLabelKey: "password"
            showInviteCode: true
            submitObjectName: "createButton"
            submitKey: "create_account"
            submitBusyKey: "creating_account"
            busy: auth.isLoading
            passwordsVisible: registerView.passwordsVisible
            minPasswordLength: registerView.minPasswordLength
            maxPasswordLength: registerView.maxPasswordLength
            onPasswordsVisibleToggled: registerView.passwordsVisible = !registerView.passwordsVisible
            onEdited: registerView.clearErrors()
            onSubmitRequested: registerView.createAccount()
        }

        AuthMessageBanner {
            id: errorText
            objectName: "errorText"
            visible: text !== ""
            onShown: shell.reveal([errorText, registerView.primaryButton()])
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: registerView.dividerColor
        }

        AuthLinkButton {
            objectName: "switchRegisterMethodButton"
            visible: auth.phoneRegistrationEnabled
            enabled: !auth.isLoading
            disabledTextColor: registerView.mutedTextColor
            text: Translations.t(registerView.phoneMode ? "register_with_email" : "register_with_phone")
            onClicked: registerView.switchRegistrationMode(registerView.phoneMode ? "email" : "phone")
        }

        AuthLinkButton {
            objectName: "loginLinkButton"
            enabled: !auth.isLoading
            text: Translations.t("have_account")
            onClicked: {
                auth.resetRegistrationState()
                registerView.navigateToLogin()
            }
        }
    }
}
