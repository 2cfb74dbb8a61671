pragma Singleton
import QtQuick
import Qt.labs.settings

// The design tokens of the interface: colour roles that follow the dark-mode
// choice, sizes and font weights. Pages bind to these instead of literals, so
// a change of darkMode repaints everything at once.
QtObject {
    id: theme

    property bool darkMode: themeSettings.darkMode

    // Qt's default settings store of the application, not the back end's
    // settings file.
    property Settings themeSettings: Settings {
        category: "Theme"
        property bool darkMode: false
    }

    readonly property color accentColor: darkMode ? "#7cb6ff" : "#1565c0"
    readonly property color accentStrongColor: darkMode ? "#9cc8ff" : "#0d4ea0"
    readonly property color textColor: darkMode ? "#f3f7ff" : "#171717"
    readonly property color mutedTextColor: darkMode ? "#8fa1bd" : "#6f7886"
    readonly property color subtleTextColor: darkMode ? "#5d6f8d" : "#9aa6b5"
    readonly property color iconColor: darkMode ? "#f3f7ff" : "#3a4555"
    readonly property color iconDisabledColor: darkMode ? "#4f617c" : "#b2bcc8"
    // The label of a control that cannot be used: plainly grey, not the
    // text colour, yet readable (3:1 and more on the surfaces it stands on).
    readonly property color disabledTextColor: darkMode ? "#8c8c8c" : "#737d8c"
    readonly property color appBackgroundColor: darkMode ? "#181818" : "#eef2f8"
    readonly property color contentBackgroundColor: darkMode ? "#181818" : "#ffffff"
    readonly property color surfaceColor: darkMode ? "#222222" : "#ffffff"
    readonly property color elevatedSurfaceColor: darkMode ? "#2b2b2b" : "#ffffff"
    readonly property color dividerColor: darkMode ? "#343434" : "#d0d0d0"
    // The outline of an unchecked radio mark or check box: strong enough to
    // read as a control (3:1) on the surfaces and cards of either theme.
    readonly property color controlOutlineColor: darkMode ? "#6f819e" : "#8a96a6"
    // Weaker than a divider: it outlines small bitmaps such as flags, where a
    // divider-weight line reads as a hard frame.
    readonly property color hairlineColor: darkMode ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0, 0, 0, 0.12)
    readonly property color activeBackgroundColor: darkMode ? "#2a394d" : "#e3edf8"
    readonly property color hoverBackgroundColor: darkMode ? "#202833" : "#eef4fb"
    readonly property color hoverBackgroundTransparentColor: darkMode
        ? Qt.rgba(32 / 255, 40 / 255, 51 / 255, 0) : Qt.rgba(238 / 255, 244 / 255, 251 / 255, 0)
    readonly property color authShellColor: contentBackgroundColor
    readonly property color authTextColor: darkMode ? textColor : "#162132"
    readonly property color authMutedTextColor: darkMode ? "#a3a3a3" : "#66768f"
    readonly property color authPlaceholderColor: darkMode ? "#8c8c8c" : "#8ea0ba"
    readonly property color authFieldFillColor: darkMode ? elevatedSurfaceColor : "#f7faff"
    readonly property color authFieldDisabledFillColor: darkMode ? "#1f1f1f" : "#f0f3f8"
    readonly property color authFieldBorderColor: darkMode ? "#4a4a4a" : "#d7e0ee"
    readonly property color authDividerColor: darkMode ? dividerColor : "#e5ebf4"
    // The sign-in screens, the support and the website pages draw their
    // primary buttons, links and focus in the accent family of every other
    // page, so that one colour means "the action" everywhere.
    readonly property color authAccentColor: accentColor
    readonly property color authAccentStrongColor: darkMode ? accentColor : accentStrongColor
    readonly property color authAccentHoverColor: accentStrongColor
    readonly property color authAccentPressedColor: accentStrongColor
    // A disabled primary button: a quiet fill near the surface it stands on,
    // with a grey label that stays readable (3:1 and more) but is plainly not
    // the accent's.
    readonly property color authButtonDisabledColor: darkMode ? "#303030" : "#e3e8ef"
    readonly property color authButtonDisabledTextColor: disabledTextColor
    // Text and icons on an accent fill.
    readonly property color authButtonTextColor: darkMode ? "#0b1322" : "#ffffff"
    // Behind a modal dialog: the toolkit lays it at half strength over the
    // page, so that it darkens the page in both themes.
    readonly property color modalShadeColor: darkMode ? "#000000" : "#101826"
    // The soft layers under a dialog or pop-up that lift it off the page.
    readonly property color elevationShadowColor: darkMode ? Qt.rgba(0, 0, 0, 0.3)
                                                           : Qt.rgba(16 / 255, 24 / 255, 38 / 255, 0.07)
    readonly property color authErrorBackgroundColor: darkMode ? "#35191c" : "#fff3f2"
    readonly property color authErrorBorderColor: darkMode ? "#7a3b43" : "#f1c5c0"
    readonly property color authErrorTextColor: darkMode ? "#ffb0ad" : "#bf4b41"
    readonly property color authSuccessBackgroundColor: darkMode ? "#15301f" : "#eaf7ee"
    readonly property color authSuccessBorderColor: darkMode ? "#3b6f4d" : "#bee0c8"
    readonly property color authSuccessTextColor: darkMode ? "#9ad9af" : "#2c7a3f"
    readonly property color ownBubbleColor: darkMode ? "#3eb575" : "#95ec69"
    readonly property color otherBubbleColor: darkMode ? "#2c2c2c" : "#ededed"
    readonly property color dangerColor: darkMode ? "#ff8a8a" : "#d23030"
    readonly property color successColor: darkMode ? "#5fd3a0" : "#0aa388"

    readonly property int menuItemRadius: 14
    readonly property int menuItemHeight: 52
    readonly property int metaFontSize: 12
    readonly property int bodyFontSize: 15
    readonly property int emphasisFontSize: 16
    readonly property int sectionFontSize: 15
    readonly property int captionFontSize: 12
    readonly property int bodyFontWeight: Font.Normal
    readonly property int emphasisFontWeight: Font.Medium
    readonly property int strongFontWeight: Font.DemiBold

    // The light or dark variant of a colour from the plan presentation
    // document, or the fallback when the record has none for this mode.
    function presentationColor(presentation, fallback) {
        const colors = (presentation !== null && presentation !== undefined && presentation.color)
                ? presentation.color : ({})
        const candidate = darkMode ? colors.dark : colors.light
        return candidate ? candidate : fallback
    }

    onDarkModeChanged: {
        themeSettings.darkMode = darkMode
        // Written at once so that a quick exit keeps the choice too.
        themeSettings.setValue("darkMode", darkMode)
        themeSettings.sync()
    }
}
