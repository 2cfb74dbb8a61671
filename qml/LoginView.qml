import QtQuick
import QtQuick.Layouts

// The sign-in screen: an e-mail address or a mainland mobile number and a
// password, one error panel, and links to the password reset and to
// registration. It keeps no session state; after a sign-in the main view
// leaves it and it empties its form but for the address.
AuthScreen {
    id: loginView

    property string loginMode: "email"
    readonly property bool phoneMode: loginMode === "phone"
    property bool passwordVisible: false

    signal navigateToRegister()
    signal navigateToResetPassword(string mode)

    function clearError() {
        errorText.text = ""
    }

    function resetForm(clearEmail) {
        if (clearEmail)
            contactInput.emailField.text = ""
        loginMode = "email"
        contactInput.phoneField.text = ""
        passwordField.text = ""
        passwordVisible = false
        clearError()
        shell.scrollToTop()
    }

    function switchLoginMode(mode) {
        loginMode = mode
        contactInput.phoneField.text = ""
        passwordField.text = ""
        passwordVisible = false
        clearError()
    }

    function submitLogin() {
        clearError()
        if (!phoneMode) {
            const email = AuthValidation.normalizedEmail(contactInput.emailField.text)
            if (!AuthValidation.validEmailAddress(email)) {
                errorText.text = Translations.t("error_invalid_email")
                return
            }
            auth.login(email, passwordField.text)
            return
        }
        const phone = contactInput.phoneField.text
        if (!validChinaPhone(phone)) {
            errorText.text = Translations.t("error_invalid_phone")
            return
        }
        auth.loginWithPhonePassword(phone, passwordField.text)
    }

    // Every visit while signed out starts afresh.
    onVisibleChanged: {
        if (visible && !auth.isLoggedIn)
            resetForm(true)
    }

    Connections {
        target: auth

        function onIsLoggedInChanged() {
            if (!auth.isLoggedIn)
                loginView.resetForm(true)
        }
        function onLoginSucceeded() {
            loginView.resetForm(false)
        }
        function onLoginFailed(error) {
            errorText.text = Translations.translateError(error)
        }
    }

    AuthFormShell {
        id: shell
        objectName: "shell"
        minimumHeight: 560
        scrollObjectName: "loginScroll"
        formObjectName: "loginForm"
        messages: [errorText]

        AuthContactInput {
            id: contactInput
            objectName: "accountBlock"
            phoneMode: loginView.phoneMode
            fieldsEnabled: !auth.isLoading
            onEdited: loginView.clearError()
        }

        ColumnLayout {
            objectName: "passwordBlock"
            Layout.fillWidth: true
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: Translations.t("password")
                textFormat: Text.PlainText
                color: loginView.textColor
                font.pixelSize: loginView.labelFontSize
                font.weight: Theme.bodyFontWeight
                horizontalAlignment: Text.AlignLeft
            }

            AuthPasswordField {
                id: passwordField
                objectName: "passwordField"
                enabled: !auth.isLoading
                placeholderText: Translations.t("password")
                revealed: loginView.passwordVisible
                onRevealToggled: loginView.passwordVisible = !loginView.passwordVisible
                onTextEdited: loginView.clearError()
                // Return signs in only when the button could.
                onAccepted: {
                    if (loginButton.enabled)
                        loginButton.clicked()
                }
            }

            // The whole row opens the reset, also while a sign-in runs.
            Item {
                objectName: "forgotPasswordRow"
                Layout.fillWidth: true
                implicitHeight: forgotLink.implicitHeight

                Text {
                    id: forgotLink
                    objectName: "forgotLink"
                    anchors.right: parent.right
                    text: Translations.t("forgot_password")
                    textFormat: Text.PlainText
                    color: loginView.accentDarkColor
                    font.pixelSize: loginView.labelFontSize
                    font.weight: Theme.bodyFontWeight
                }

                MouseArea {
                    objectName: "forgotPasswordArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: loginView.navigateToResetPassword(loginView.phoneMode ? "phone" : "email")
                }
            }
        }

        AuthMessageBanner {
            id: errorText
            objectName: "errorText"
            visible: text !== ""
            onShown: shell.reveal([errorText, loginButton])
        }

        AuthPrimaryButton {
            id: loginButton
            objectName: "loginButton"
            enabled: !auth.isLoading
                     && (loginView.phoneMode
                         ? loginView.validChinaPhone(contactInput.phoneField.text)
                           && passwordField.text !== ""
                         : contactInput.emailField.text !== "" && passwordField.text !== "")
            busy: auth.isLoading
            text: Translations.t(auth.isLoading ? "logging_in" : "login")
            onClicked: loginView.submitLogin()
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: loginView.dividerColor
        }

        AuthLinkButton {
            objectName: "switchLoginMethodButton"
            enabled: !auth.isLoading
            text: Translations.t(loginView.phoneMode ? "login_with_email" : "login_with_phone")
            onClicked: loginView.switchLoginMode(loginView.phoneMode ? "email" : "phone")
        }

        AuthLinkButton {
            objectName: "registerLinkButton"
            enabled: !auth.isLoading
            text: Translations.t("no_account")
            onClicked: loginView.navigateToRegister()
        }
    }
}
