import QtQuick
import QtQuick.Layouts
import QtTest
import appclient
import "../fixtures"
import "../fixtures/contrast.js" as Contrast

// Every widget and icon of the kit on one page, in the light and the dark
// theme, rendered by a real scene graph: the tint is measured in pixels and a
// screenshot of each theme is written for a person to look at.
TestCase {
    id: testCase
    name: "Gallery"
    width: 1040
    height: 760
    visible: true
    when: windowShown

    FrameSpy { id: frames }

    readonly property var iconNames: [
        "announcement", "arrow-left", "check", "chevron-right", "close", "connect", "crown",
        "external-link", "eye-off", "eye", "globe", "home", "image-up", "language", "lock",
        "logout", "menu", "minus", "moon", "pin", "plus", "refresh-cw", "reward", "settings",
        "shuffle", "store", "sun", "ticket", "upload", "user"
    ]

    Rectangle {
        id: gallery
        anchors.fill: parent
        color: Theme.appBackgroundColor

        Column {
            x: 24
            y: 96
            spacing: 18

            Row {
                spacing: 16
                Image {
                    source: "qrc:/branding/logo.svg"
                    sourceSize.width: 48
                    sourceSize.height: 48
                }
                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/branding/wordmark.svg"
                    sourceSize.width: 200
                    sourceSize.height: 48
                }
                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/branding/logo.svg"
                    sourceSize.width: 22
                    sourceSize.height: 22
                }
                // Large enough that its middle bar has solid pixels.
                AppIcon {
                    objectName: "pixelProbe"
                    width: 48
                    height: 48
                    source: "qrc:/icons/menu.svg"
                }
            }

            Grid {
                columns: 10
                spacing: 8
                Repeater {
                    model: testCase.iconNames
                    Rectangle {
                        width: 88
                        height: 64
                        radius: Theme.menuItemRadius
                        color: Theme.surfaceColor
                        border.color: Theme.hairlineColor
                        AppIcon {
                            objectName: "galleryIcon_" + modelData
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 10
                            source: "qrc:/icons/" + modelData + ".svg"
                        }
                        AppIcon {
                            x: 6
                            y: 6
                            width: 14
                            height: 14
                            source: "qrc:/icons/" + modelData + ".svg"
                            tint: Theme.accentColor
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 6
                            text: modelData
                            color: Theme.mutedTextColor
                            font.pixelSize: 10
                        }
                    }
                }
            }

            Row {
                spacing: 12
                Repeater {
                    model: ["🚀", "🇯🇵", "⭐", "👑", "W", "g"]
                    Rectangle {
                        width: 40
                        height: 40
                        radius: 8
                        color: Theme.surfaceColor
                        border.color: Theme.dividerColor
                        EmojiIcon {
                            anchors.centerIn: parent
                            width: 22
                            height: 22
                            font.pixelSize: 18
                            color: Theme.textColor
                            text: modelData
                        }
                    }
                }
                Repeater {
                    model: ["accentColor", "textColor", "mutedTextColor", "surfaceColor",
                        "activeBackgroundColor", "hoverBackgroundColor", "dividerColor",
                        "dangerColor", "successColor", "authAccentColor"]
                    Rectangle {
                        width: 40
                        height: 40
                        radius: 8
                        color: Theme[modelData]
                        border.color: Theme.hairlineColor
                    }
                }
            }

            Row {
                spacing: 16

                // A pull in progress over a stand-in of a Flickable.
                Rectangle {
                    width: 240
                    height: 160
                    radius: Theme.menuItemRadius
                    color: Theme.contentBackgroundColor
                    QtObject {
                        id: pulled
                        property real originY: 0
                        property real contentY: -50
                        property bool dragging: true
                    }
                    PullToRefresh {
                        targetFlickable: pulled
                    }
                }

                // The small controls that must stand out from their
                // background in both themes: an unchecked selection mark on
                // a card and a busy indicator on the page.
                Rectangle {
                    objectName: "markProbeCard"
                    width: 72
                    height: 160
                    radius: Theme.menuItemRadius
                    color: Theme.surfaceColor
                    SelectionMark {
                        objectName: "markProbe"
                        anchors.centerIn: parent
                    }
                }
                Rectangle {
                    objectName: "busyProbeCard"
                    width: 96
                    height: 160
                    radius: Theme.menuItemRadius
                    color: Theme.contentBackgroundColor
                    AppBusyIndicator {
                        objectName: "busyProbe"
                        anchors.centerIn: parent
                        running: true
                    }
                }

                // A cover limited to its parent, so the rest stays visible.
                Rectangle {
                    width: 240
                    height: 160
                    radius: Theme.menuItemRadius
                    color: Theme.surfaceColor
                    Text {
                        anchors.centerIn: parent
                        text: Translations.t("loading")
                        color: Theme.textColor
                        font.pixelSize: Theme.bodyFontSize
                    }
                    Item {
                        anchors.fill: parent
                        PageLoadingOverlay {
                            coverWindow: false
                            active: true
                        }
                    }
                }
            }
        }

        FlashMessage {
            id: successFlash
            x: 24
            width: 440
        }
        FlashMessage {
            id: errorFlash
            x: 500
            width: 440
        }
    }

    function showToasts() {
        successFlash.displayDuration = 600000
        errorFlash.displayDuration = 600000
        successFlash.showSuccess(Translations.t("qr_saved_title"), Translations.t("qr_saved_message"))
        errorFlash.showError(Translations.t("error_connection_restart_title"),
                             Translations.t("error_connection_restart_message"))
        tryCompare(successFlash, "opacity", 1)
        tryCompare(errorFlash, "y", errorFlash.restY)
    }

    function test_tintInPixels_data() {
        return [ { tag: "light", dark: false, tint: "#3a4555" },
                 { tag: "dark", dark: true, tint: "#f3f7ff" } ]
    }

    function test_tintInPixels(data) {
        Theme.darkMode = data.dark
        const icon = findChild(gallery, "pixelProbe")
        tryCompare(icon.children[0], "status", Image.Ready)
        frames.nextFrame(testCase.Window.window)
        // grabImage takes an item's rectangle in its parent: grab the whole
        // page and find the icon's centre on it.
        const grabbed = grabImage(gallery)
        const point = icon.mapToItem(gallery, icon.width / 2, icon.height / 2)
        const centre = grabbed.pixel(Math.floor(point.x), Math.floor(point.y))
        verify(Qt.colorEqual(centre, data.tint), String(centre))
    }

    function test_controlsStandOut_data() {
        const rows = []
        for (const dark of [false, true]) {
            const theme = dark ? "dark" : "light"
            rows.push({ tag: "unchecked mark, " + theme, dark: dark, probe: "markProbe",
                        card: "markProbeCard" })
            rows.push({ tag: "busy indicator, " + theme, dark: dark, probe: "busyProbe",
                        card: "busyProbeCard" })
        }
        return rows
    }

    // The strongest pixel of the control stands 3:1 from its card, as a
    // control's boundary should.
    function test_controlsStandOut(data) {
        Theme.darkMode = data.dark
        const probe = findChild(gallery, data.probe)
        const card = findChild(gallery, data.card)
        frames.nextFrame(testCase.Window.window)
        const grabbed = grabImage(gallery)
        const origin = probe.mapToItem(gallery, 0, 0)
        let best = 1
        for (let y = Math.ceil(origin.y); y < origin.y + probe.height; ++y) {
            for (let x = Math.ceil(origin.x); x < origin.x + probe.width; ++x)
                best = Math.max(best, Contrast.ratio(grabbed.pixel(x, y), card.color))
        }
        verify(best >= 3, data.probe + " " + best.toFixed(2) + ":1 on " + card.color)
    }

    function test_screenshots_data() {
        return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        showToasts()
        frames.nextFrame(testCase.Window.window)
        const directory = harness.screenshotDirectory
        if (directory === "")
            skip("KORVANTA_SCREENSHOT_DIR is not set")
        grabImage(gallery).save(directory + "/gallery-" + data.tag + ".png")
    }
}
