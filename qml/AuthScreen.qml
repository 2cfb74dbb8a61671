import QtQuick

// What the three sign-in screens share: the transparent ground, the sizes
// and the colours of the sign-in look, and the mobile-number rule.
Rectangle {
    readonly property bool isMobile: Qt.platform.os === "android" || Qt.platform.os === "ios"

    readonly property int metaFontSize: 12
    readonly property int labelFontSize: 13
    readonly property int bodyFontSize: 15

    readonly property color shellColor: Theme.authShellColor
    readonly property color accentColor: Theme.authAccentColor
    readonly property color accentDarkColor: Theme.authAccentStrongColor
    readonly property color accentHoverColor: Theme.authAccentHoverColor
    readonly property color accentPressedColor: Theme.authAccentPressedColor
    readonly property color textColor: Theme.authTextColor
    readonly property color mutedTextColor: Theme.authMutedTextColor
    readonly property color fieldBorderColor: Theme.authFieldBorderColor
    readonly property color fieldFillColor: Theme.authFieldFillColor
    readonly property color fieldDisabledFillColor: Theme.authFieldDisabledFillColor
    readonly property color placeholderColor: Theme.authPlaceholderColor
    readonly property color dividerColor: Theme.authDividerColor
    readonly property color errorBackgroundColor: Theme.authErrorBackgroundColor
    readonly property color errorBorderColor: Theme.authErrorBorderColor
    readonly property color errorTextColor: Theme.authErrorTextColor
    readonly property color disabledButtonColor: Theme.authButtonDisabledColor
    readonly property color buttonTextColor: Theme.authButtonTextColor

    color: "transparent"

    // A mainland mobile number of the +86 plan: eleven ASCII digits, "1"
    // then 3 to 9; no blanks, separators or country prefix.
    function validChinaPhone(phone) {
        return /^1[3-9][0-9]{9}$/.test(phone === undefined || phone === null ? "" : String(phone))
    }
}
