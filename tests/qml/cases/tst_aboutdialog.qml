import QtQuick
import QtTest
import appclient

// The about dialog: name and version, and the legal links built from the
// provider's website address.
TestCase {
    id: testCase
    name: "AboutDialog"
    width: 400
    height: 700
    visible: true
    when: windowShown

    Component {
        id: dialogComponent
        AboutDialog {}
    }

    function init() {
        harness.resetStubs()
        harness.clearOpenedUrls()
    }

    function cleanup() {
        Theme.darkMode = false
        if (Translations.currentLanguage !== "en")
            Translations.setLanguagePreference("en")
    }

    function openDialog() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function part(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function test_links_data() {
        return [
            { tag: "no address", base: "", legal: "", terms: "", privacy: "" },
            { tag: "plain", base: "https://example.com", legal: "https://example.com",
              terms: "https://example.com/en/docs/terms-of-service",
              privacy: "https://example.com/en/docs/privacy-policy" },
            { tag: "trailing slashes", base: "https://example.com///", legal: "https://example.com",
              terms: "https://example.com/en/docs/terms-of-service",
              privacy: "https://example.com/en/docs/privacy-policy" },
            { tag: "only slashes", base: "///", legal: "", terms: "", privacy: "" },
            { tag: "with a path", base: "https://example.com/site/", legal: "https://example.com/site",
              terms: "https://example.com/site/en/docs/terms-of-service",
              privacy: "https://example.com/site/en/docs/privacy-policy" },
            { tag: "query kept", base: "https://example.com/?ref=app", legal: "https://example.com/?ref=app",
              terms: "https://example.com/?ref=app/en/docs/terms-of-service",
              privacy: "https://example.com/?ref=app/en/docs/privacy-policy" },
        ]
    }

    function test_links(data) {
        versionChecker.updateUrl = data.base
        const dialog = openDialog()
        compare(dialog.legalBaseUrl, data.legal)
        compare(dialog.termsUrl, data.terms)
        compare(dialog.privacyUrl, data.privacy)
        mouseClick(part(dialog, "termsRow"))
        mouseClick(part(dialog, "privacyRow"))
        compare(harness.openedUrls, data.terms === "" ? [] : [data.terms, data.privacy])
        // A link leaves the dialog open.
        verify(dialog.visible)
    }

    function test_normalizedBaseUrl_data() {
        return [
            { tag: "undefined", url: undefined, base: "" },
            { tag: "null", url: null, base: "" },
            { tag: "empty", url: "", base: "" },
            { tag: "one slash", url: "https://a.example/", base: "https://a.example" },
            { tag: "fragment kept", url: "https://a.example/#x/", base: "https://a.example/#x" },
        ]
    }

    function test_normalizedBaseUrl(data) {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        compare(dialog.normalizedBaseUrl(data.url), data.base)
    }

    function test_linksFollowTheCheck() {
        const dialog = openDialog()
        compare(dialog.termsUrl, "")
        versionChecker.updateUrl = "https://example.org"
        compare(dialog.termsUrl, "https://example.org/en/docs/terms-of-service")
        compare(dialog.privacyUrl, "https://example.org/en/docs/privacy-policy")
    }

    function test_texts() {
        const dialog = openDialog()
        compare(part(dialog, "aboutName").text, "Korvanta VPN")
        compare(part(dialog, "aboutVersion").text, "Version 1.6.2")
        compare(part(dialog, "aboutCopyright").text,
                "© " + new Date().getFullYear() + " Korvanta VPN")
    }

    // The card stands off the shaded page: a hairline edge and soft layers
    // beneath it, in the colours of the theme shown.
    function test_cardIsRaised_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_cardIsRaised(data) {
        Theme.darkMode = data.dark
        const dialog = openDialog()
        const card = dialog.background
        compare(card.border.width, 1)
        compare(card.border.color, Theme.hairlineColor)
        compare(card.color, Theme.elevatedSurfaceColor)
        const layers = Array.from(card.children).filter(item => item.objectName === "dialogElevation")
        verify(layers.length > 0)
        for (const layer of layers) {
            verify(layer.z < 0)
            verify(layer.width > card.width && layer.height > card.height)
            compare(layer.color, Theme.elevationShadowColor)
        }
    }

    function test_closing_data() {
        return [ { tag: "escape", how: "escape" }, { tag: "outside", how: "outside" },
                 { tag: "close button", how: "button" } ]
    }

    function test_closing(data) {
        const dialog = openDialog()
        if (data.how === "escape")
            keyClick(Qt.Key_Escape)
        else if (data.how === "outside")
            mouseClick(testCase, 5, 5)
        else
            mouseClick(part(dialog, "closeXButton"))
        tryCompare(dialog, "visible", false)
    }
}
