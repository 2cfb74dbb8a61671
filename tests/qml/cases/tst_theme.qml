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
            { tag: "disabledTextColor", dark: "#8c8c8c", light: "#737d8c" },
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
            { tag: "authAccentColor", dark: "#7cb6ff", light: "#1565c0" },
            { tag: "authAccentStrongColor", dark: "#7cb6ff", light: "#0d4ea0" },
            { tag: "authAccentHoverColor", dark: "#9cc8ff", light: "#0d4ea0" },
            { tag: "authAccentPressedColor", dark: "#9cc8ff", light: "#0d4ea0" },
            { tag: "authButtonDisabledColor", dark: "#303030", light: "#e3e8ef" },
            { tag: "authButtonDisabledTextColor", dark: "#8c8c8c", light: "#737d8c" },
            { tag: "authButtonTextColor", dark: "#0b1322", light: "#ffffff" },
            { tag: "modalShadeColor", dark: "#000000", light: "#101826" },
            { tag: "elevationShadowColor", dark: Qt.rgba(0, 0, 0, 0.3),
              light: Qt.rgba(16 / 255, 24 / 255, 38 / 255, 0.07) },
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

    // Forty-five roles, every one of them following the mode.
    function test_roleCount() {
        const roles = test_roles_data()
        compare(roles.length, 45)
        const fixed = roles.filter(r => Qt.colorEqual(r.dark, r.light)).map(r => r.tag)
        compare(fixed, [])
    }

    function luminance(color) {
        const channel = c => c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
        return 0.2126 * channel(color.r) + 0.7152 * channel(color.g) + 0.0722 * channel(color.b)
    }

    function contrast(a, b) {
        const la = luminance(a)
        const lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    // `over` laid on `under` at the alpha the toolkit gives a modal shade.
    function shaded(under, over, alpha) {
        return Qt.rgba(under.r * (1 - alpha) + over.r * alpha, under.g * (1 - alpha) + over.g * alpha,
                       under.b * (1 - alpha) + over.b * alpha, 1)
    }

    // What a person must be able to read in either mode: the label of a
    // primary button on its fill, a disabled button's label (legible, yet not
    // the enabled look), links on the sign-in card; and a modal shade that
    // darkens the page it covers.
    function test_readableInBothModes_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_readableInBothModes(data) {
        Theme.darkMode = data.dark
        const where = data.dark ? "dark: " : "light: "
        verify(contrast(Theme.authButtonTextColor, Theme.authAccentColor) >= 4.5, where + "label")
        verify(contrast(Theme.authButtonTextColor, Theme.authAccentHoverColor) >= 4.5,
               where + "label under the pointer")
        verify(contrast(Theme.authButtonDisabledTextColor, Theme.authButtonDisabledColor) >= 3,
               where + "disabled label")
        for (const surface of [Theme.surfaceColor, Theme.contentBackgroundColor])
            verify(contrast(Theme.disabledTextColor, surface) >= 3, where + "disabled row label")
        // Graphics a person acts on or reads: the resting scroll-bar thumb on
        // the page, the password eye on its field.
        verify(contrast(Theme.controlOutlineColor, Theme.contentBackgroundColor) >= 3,
               where + "scroll-bar thumb")
        verify(contrast(Theme.authMutedTextColor, Theme.authFieldFillColor) >= 3, where + "eye icon")
        verify(!Qt.colorEqual(Theme.authButtonDisabledTextColor, Theme.authButtonTextColor),
               where + "disabled label differs from the enabled one")
        verify(contrast(Theme.authButtonDisabledColor, Theme.authAccentColor) >= 1.5,
               where + "disabled fill differs from the accent")
        verify(contrast(Theme.authAccentStrongColor, Theme.authShellColor) >= 4.5, where + "links")
        for (const page of [Theme.appBackgroundColor, Theme.contentBackgroundColor,
                            Theme.surfaceColor]) {
            const covered = shaded(page, Theme.modalShadeColor, 0.5)
            verify(luminance(covered) < luminance(page), where + "the shade darkens " + page)
        }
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
