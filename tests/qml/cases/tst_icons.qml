import QtQuick
import QtTest
import appclient

TestCase {
    id: testCase
    name: "Icons"
    width: 400
    height: 300
    visible: true
    when: windowShown

    function cleanup() {
        Theme.darkMode = false
    }

    Component {
        id: iconComponent
        AppIcon {}
    }
    Component {
        id: emojiComponent
        EmojiIcon {}
    }

    function test_sourceSize_data() {
        return [
            { tag: "default size", width: undefined, expected: [22, 22, 44, 44] },
            { tag: "18 by 18", width: 18, height: 18, expected: [18, 18, 36, 36] },
            { tag: "fraction dropped", width: 16.75, height: 20, expected: [16.75, 20, 33, 40] }
        ]
    }

    function test_sourceSize(data) {
        const properties = { source: "qrc:/icons/check.svg" }
        if (data.width !== undefined) {
            properties.width = data.width
            properties.height = data.height
        }
        const icon = createTemporaryObject(iconComponent, testCase, properties)
        const image = findChild(icon, "appIconImage")
        compare([icon.width, icon.height, image.sourceSize.width, image.sourceSize.height], data.expected)
        tryCompare(image, "status", Image.Ready)
    }

    function inkColourAtCentre(item) {
        const grabbed = grabImage(item)
        return grabbed.pixel(Math.floor(item.width / 2), Math.floor(item.height / 2))
    }

    // The middle bar of the menu icon is solid: its centre shows the tint.
    function test_tintInPixels() {
        const icon = createTemporaryObject(iconComponent, testCase,
                                           { source: "qrc:/icons/menu.svg", width: 48, height: 48 })
        const fixed = createTemporaryObject(iconComponent, testCase,
                                            { source: "qrc:/icons/menu.svg", width: 48, height: 48,
                                              x: 100, tint: "#d23030" })
        tryCompare(findChild(icon, "appIconImage"), "status", Image.Ready)
        verify(Qt.colorEqual(inkColourAtCentre(icon), "#3a4555"), String(inkColourAtCentre(icon)))
        verify(Qt.colorEqual(inkColourAtCentre(fixed), "#d23030"))

        Theme.darkMode = true
        compare(String(icon.tint), "#f3f7ff")
        tryVerify(() => Qt.colorEqual(inkColourAtCentre(icon), "#f3f7ff"))
        verify(Qt.colorEqual(inkColourAtCentre(fixed), "#d23030"))
    }

    function test_nonSquareKeepsProportions() {
        const icon = createTemporaryObject(iconComponent, testCase,
                                           { source: "qrc:/icons/menu.svg", width: 80, height: 40 })
        const image = findChild(icon, "appIconImage")
        tryCompare(image, "status", Image.Ready)
        compare(image.paintedWidth, 40)
        compare(image.paintedHeight, 40)
        const grabbed = grabImage(icon)
        // Centred: the left and right quarters show the window beneath.
        verify(Qt.colorEqual(grabbed.pixel(5, 20), "white"))
        verify(Qt.colorEqual(grabbed.pixel(75, 20), "white"))
        verify(Qt.colorEqual(grabbed.pixel(40, 20), Theme.iconColor))
    }

    function test_emojiSize_data() {
        return [
            { tag: "default font", pixelSize: undefined, expected: 20 },
            { tag: "pixel size 18", pixelSize: 18, expected: 22 },
            { tag: "pixel size 16", pixelSize: 16, expected: 20 }
        ]
    }

    function test_emojiSize(data) {
        const emoji = createTemporaryObject(emojiComponent, testCase, { text: "A" })
        if (data.pixelSize !== undefined)
            emoji.font.pixelSize = data.pixelSize
        compare(emoji.implicitWidth, data.expected)
        compare(emoji.implicitHeight, data.expected)
        compare(emoji.textFormat, Text.PlainText)
    }

    // The bounds of the ink in a grab of `item`.
    function inkBounds(item) {
        const grabbed = grabImage(item)
        let left = item.width, right = -1, top = item.height, bottom = -1
        for (let y = 0; y < item.height; ++y) {
            for (let x = 0; x < item.width; ++x) {
                // Ink is black on the white window.
                const pixel = grabbed.pixel(x, y)
                if (pixel.r + pixel.g + pixel.b < 2.4 || Math.abs(pixel.r - pixel.b) > 0.2) {
                    left = Math.min(left, x); right = Math.max(right, x)
                    top = Math.min(top, y); bottom = Math.max(bottom, y)
                }
            }
        }
        return { left: left, right: right, top: top, bottom: bottom }
    }

    function test_emojiInkIsCentred_data() {
        return [
            { tag: "capital", text: "W" },
            { tag: "descender", text: "g" },
            { tag: "dot", text: "\u25cf" },
            { tag: "emoji", text: "\ud83d\ude80" }
        ]
    }

    function test_emojiInkIsCentred(data) {
        const emoji = createTemporaryObject(emojiComponent, testCase,
                                            { text: data.text, width: 40, height: 40, color: "black" })
        emoji.font.pixelSize = 18
        waitForRendering(emoji)
        const ink = inkBounds(emoji)
        verify(ink.right >= ink.left, "no ink drawn")
        const centreX = (ink.left + ink.right + 1) / 2
        const centreY = (ink.top + ink.bottom + 1) / 2
        verify(Math.abs(centreX - 20) <= 1.5, "x " + centreX + " " + JSON.stringify(ink))
        verify(Math.abs(centreY - 21) <= 1.5, "y " + centreY + " " + JSON.stringify(ink))
    }

    function test_emojiShowsMarkupAsText() {
        const emoji = createTemporaryObject(emojiComponent, testCase, { text: "<b>x</b>" })
        const glyph = findChild(emoji, "emojiGlyph")
        compare(glyph.textFormat, Text.PlainText)
        compare(glyph.text, "<b>x</b>")
    }
}
