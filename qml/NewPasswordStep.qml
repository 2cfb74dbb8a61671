import QtQuick
import QtQuick.Layouts

// The step that takes a new password twice, for the password reset and for
// registration (which adds an optional invite code). A checklist follows the
// rules as the user types; submitting needs every rule and two equal
// entries. The fields take only the characters a password may hold, and no
// more than `maxPasswordLength` of them.
ColumnLayout {
    id: step

    property string passwordLabelKey: "password"
    property bool showInviteCode: false
    property string submitKey: ""
    property string submitBusyKey: ""
    property string submitObjectName: ""
    property bool busy: false
    // Owned by the screen, which empties it with the form.
    property bool passwordsVisible: false
    property int minPasswordLength: 8
    property int maxPasswordLength: 64
    readonly property alias passwordField: passwordField
    readonly property alias confirmPasswordField: confirmPasswordField
    readonly property alias inviteCodeField: inviteCodeField
    readonly property alias submitButton: submitButton

    // Letters, digits and the printable ASCII symbols but the backtick; the
    // fields' filter admits the same characters and the empty text.
    readonly property var passwordCharacters: /^[A-Za-z0-9!@#$%^&*()_+\-=\[\]{};':"\\|,.<>\/?~]+$/
    readonly property var passwordInput: /^[A-Za-z0-9!@#$%^&*()_+\-=\[\]{};':"\\|,.<>\/?~]*$/
    readonly property bool passwordsMatch: passwordField.text === confirmPasswordField.text

    signal edited()
    signal passwordsVisibleToggled()
    signal submitRequested()

    function lengthValid() {
        const length = passwordField.text.length
        return length >= minPasswordLength && length <= maxPasswordLength
    }
    function hasLetter() {
        return /[A-Za-z]/.test(passwordField.text)
    }
    function hasNumber() {
        return /[0-9]/.test(passwordField.text)
    }
    function hasValidCharacters() {
        return passwordField.text.length > 0 && passwordCharacters.test(passwordField.text)
    }
    function meetsRequirements() {
        return lengthValid() && hasLetter() && hasNumber() && hasValidCharacters()
    }

    Layout.fillWidth: true
    spacing: 8

    component FieldLabel: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        color: Theme.authTextColor
        font.pixelSize: 13
        font.weight: Theme.bodyFontWeight
        horizontalAlignment: Text.AlignLeft
    }

    component RequirementRow: RowLayout {
        id: row

        property bool met: false
        property string text: ""

        Layout.fillWidth: true
        spacing: 8

        Text {
            objectName: "requirementMark"
            text: row.met ? "✓" : "○"
            textFormat: Text.PlainText
            color: row.met ? Theme.authAccentStrongColor : Theme.authMutedTextColor
            font.pixelSize: 13
            font.weight: Theme.emphasisFontWeight
        }
        Text {
            objectName: "requirementText"
            Layout.fillWidth: true
            text: row.text
            textFormat: Text.PlainText
            color: row.met ? Theme.authTextColor : Theme.authMutedTextColor
            font.pixelSize: 12
            font.weight: Theme.bodyFontWeight
            wrapMode: Text.WordWrap
        }
    }

    FieldLabel {
        text: Translations.t(step.passwordLabelKey)
    }

    AuthPasswordField {
        id: passwordField
        objectName: "passwordField"
        placeholderText: Translations.t(step.passwordLabelKey)
        enabled: !step.busy
        revealed: step.passwordsVisible
        maximumLength: step.maxPasswordLength
        validator: RegularExpressionValidator { regularExpression: step.passwordInput }
        onTextEdited: step.edited()
        onRevealToggled: step.passwordsVisibleToggled()
    }

    ColumnLayout {
        objectName: "passwordRequirements"
        Layout.fillWidth: true
        Layout.leftMargin: 2
        Layout.topMargin: 2
        Layout.bottomMargin: 4
        spacing: 5

        RequirementRow {
            objectName: "lengthRequirement"
            met: step.lengthValid()
            text: Translations.t("password_requirement_length")
                  .arg(step.minPasswordLength).arg(step.maxPasswordLength)
        }
        RequirementRow {
            objectName: "letterRequirement"
            met: step.hasLetter()
            text: Translations.t("password_requirement_letter")
        }
        RequirementRow {
            objectName: "numberRequirement"
            met: step.hasNumber()
            text: Translations.t("password_requirement_number")
        }
    }

    FieldLabel {
        text: Translations.t("confirm_password")
    }

    AuthPasswordField {
        id: confirmPasswordField
        objectName: "confirmPasswordField"
        placeholderText: Translations.t("confirm_password")
        enabled: !step.busy
        revealed: step.passwordsVisible
        maximumLength: step.maxPasswordLength
        validator: RegularExpressionValidator { regularExpression: step.passwordInput }
        onTextEdited: step.edited()
        onRevealToggled: step.passwordsVisibleToggled()
        onAccepted: {
            if (submitButton.enabled)
                submitButton.clicked()
        }
    }

    FieldLabel {
        visible: step.showInviteCode
        text: Translations.t("invite_code_optional")
    }

    AuthTextField {
        id: inviteCodeField
        objectName: "inviteCodeField"
        visible: step.showInviteCode
        enabled: !step.busy
        placeholderText: Translations.t("invite_code_optional")
        onTextEdited: step.edited()
    }

    AuthMessageBanner {
        objectName: "passwordMatchError"
        visible: confirmPasswordField.text !== "" && !step.passwordsMatch
        text: Translations.t("passwords_no_match")
    }

    AuthPrimaryButton {
        id: submitButton
        objectName: step.submitObjectName
        Layout.topMargin: 10
        enabled: step.meetsRequirements() && step.passwordsMatch && !step.busy
        busy: step.busy
        text: Translations.t(step.busy ? step.submitBusyKey : step.submitKey)
        onClicked: step.submitRequested()
    }
}
