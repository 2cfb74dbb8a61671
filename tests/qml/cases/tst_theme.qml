import QtQuick
import QtTest
import appclient

TestCase {
    name: "Theme"

    function cleanup() {
        Theme.darkMode = false
    }

    function test_roles_data() {
        return [
            { tag: "accentColor", dark: "#7cb6ff", light: "#1565c0" },
            { tag: "accentStrongColor", dark: "#9cc8ff", light: "#0d4ea0" },
            { tag: "textColor", dark: "#f3f7ff", light: "#171717" },
            { tag: "mutedTextColor", dark: "#8fa1bd", light: "#6f7886" },
            { tag: "subtleTextColor", dark: "#5d6f8d", light: "#9aa6b5" },
            { tag: "iconColor", dark: "#f3f7ff", light: "#3a4555" },
            { tag: "iconDisabledColor", dark: "#4f617c", light: "#b2bcc8" },
            { tag: "appBackgroundColor", dark: "#181818", light: "#eef2f8" },
            { tag: "contentBackgroundColor", dark: "#181818", light: "#ffffff" },
            { tag: "surfaceColor", dark: "#222222", light: "#ffffff" },
            { tag: "elevatedSurfaceColor", dark: "#2b2b2b", light: "#ffffff" },
            { tag: "dividerColor", dark: "#343434", light: "#d0d0d0" },
            { tag: "controlOutlineColor", dark: "#6f819e", light: "#8a96a6" },
            { tag: "hairlineColor", dark: Qt.rgba(1, 1, 1, 0.18), light: Qt.rgba(0, 0, 0, 0.12) },
            { tag: "activeBackgroundColor", dark: "#2a394d", light: "#e3edf8" },
            { tag: "hoverBackgroundColor", dark: "#202833", light: "#eef4fb" },
            { tag: "hoverBackgroundTransparentColor", dark: Qt.rgba(32 / 255, 40 / 255, 51 / 255, 0),
              light: Qt.rgba(238 / 255, 244 / 255, 251 / 255, 0) },
            { tag: "authShellColor", dark: "#181818", light: "#ffffff" },
            { tag: "authTextColor", dark: "#f3f7ff", light: "#162132" },
            { tag: "authMutedTextColor", dark: "#a3a3a3", light: "#66768f" },
            { tag: "authPlaceholderColor", dark: "#8c8c8c", light: "#8ea0ba" },
            { tag: "authFieldFillColor", dark: "#2b2b2b", light: "#f7faff" },
            { tag: "authFieldDisabledFillColor", dark: "#1f1f1f", light: "#f0f3f8" },
            { tag: "authFieldBorderColor", dark: "#4a4a4a", light: "#d7e0ee" },
            { tag: "authDividerColor", dark: "#343434", light: "#e5ebf4" },
            { tag: "authAccentColor", dark: "#327dff", light: "#327dff" },
            { tag: "authAccentStrongColor", dark: "#1f5fd5", light: "#1f5fd5" },
            { tag: "authAccentHoverColor", dark: "#286ef1", light: "#286ef1" },
            { tag: "authAccentPressedColor", dark: "#1a57c6", light: "#1a57c6" },
            { tag: "authButtonDisabledColor", dark: "#3a3a3a", light: "#b9c7de" },
            { tag: "authButtonTextColor", dark: "#ffffff", light: "#ffffff" },
            { tag: "authErrorBackgroundColor", dark: "#35191c", light: "#fff3f2" },
            { tag: "authErrorBorderColor", dark: "#7a3b43", light: "#f1c5c0" },
            { tag: "authErrorTextColor", dark: "#ffb0ad", light: "#bf4b41" },
            { tag: "authSuccessBackgroundColor", dark: "#15301f", light: "#eaf7ee" },
            { tag: "authSuccessBorderColor", dark: "#3b6f4d", light: "#bee0c8" },
            { tag: "authSuccessTextColor", dark: "#9ad9af", light: "#2c7a3f" },
            { tag: "ownBubbleColor", dark: "#3eb575", light: "#95ec69" },
            { tag: "otherBubbleColor", dark: "#2c2c2c", light: "#ededed" },
            { tag: "dangerColor", dark: "#ff8a8a", light: "#d23030" },
            { tag: "successColor", dark: "#5fd3a0", light: "#0aa388" }
        ]
    }

    function test_roles(data) {
        Theme.darkMode = false
        verify(Qt.colorEqual(Theme[data.tag], data.light), "light " + Theme[data.tag])
        Theme.darkMode = true
        verify(Qt.colorEqual(Theme[data.tag], data.dark), "dark " + Theme[data.tag])
    }

    // Forty-one roles, five of them the same in both modes.
    function test_roleCount() {
        const roles = test_roles_data()
        compare(roles.length, 41)
        const fixed = roles.filter(r => Qt.colorEqual(r.dark, r.light)).map(r => r.tag)
        compare(fixed, ["authAccentColor", "authAccentStrongColor", "authAccentHoverColor",
                        "authAccentPressedColor", "authButtonTextColor"])
    }

    function test_tokensAreFixed() {
        for (const dark of [false, true]) {
            Theme.darkMode = dark
            compare(Theme.menuItemRadius, 14)
            compare(Theme.menuItemHeight, 52)
            compare(Theme.metaFontSize, 12)
            compare(Theme.bodyFontSize, 15)
            compare(Theme.emphasisFontSize, 16)
            compare(Theme.sectionFontSize, 15)
            compare(Theme.captionFontSize, 12)
            compare(Theme.bodyFontWeight, Font.Normal)
            compare(Theme.emphasisFontWeight, Font.Medium)
            compare(Theme.strongFontWeight, Font.DemiBold)
        }
    }

    Rectangle {
        id: bound
        color: Theme.surfaceColor
    }

    function test_bindingsFollowTheMode() {
        verify(Qt.colorEqual(bound.color, "#ffffff"))
        Theme.darkMode = true
        verify(Qt.colorEqual(bound.color, "#222222"))
    }

    function test_presentationColor_data() {
        return [
            { tag: "null record", record: null, dark: false, expected: "fallback" },
            { tag: "undefined record", record: undefined, dark: true, expected: "fallback" },
            { tag: "empty map", record: ({}), dark: false, expected: "fallback" },
            { tag: "no colour", record: ({ label: "VIP" }), dark: false, expected: "fallback" },
            { tag: "bare string colour", record: ({ color: "#FF0000" }), dark: false, expected: "fallback" },
            { tag: "light only, light mode", record: ({ color: { light: "#112233" } }), dark: false,
              expected: "#112233" },
            { tag: "light only, dark mode", record: ({ color: { light: "#112233" } }), dark: true,
              expected: "fallback" },
            { tag: "both, dark mode", record: ({ color: { light: "#112233", dark: "#AABBCC" } }),
              dark: true, expected: "#AABBCC" },
            { tag: "both, light mode", record: ({ color: { light: "#112233", dark: "#AABBCC" } }),
              dark: false, expected: "#112233" },
            { tag: "empty entry", record: ({ color: { light: "", dark: "#AABBCC" } }), dark: false,
              expected: "fallback" }
        ]
    }

    function test_presentationColor(data) {
        Theme.darkMode = data.dark
        compare(Theme.presentationColor(data.record, "fallback"), data.expected)
    }
}
