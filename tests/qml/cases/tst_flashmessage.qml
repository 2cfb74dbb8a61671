import QtQuick
import QtTest
import appclient

TestCase {
    id: testCase
    name: "FlashMessage"
    width: 600
    height: 400
    visible: true
    when: windowShown

    // The window's header, above the page as in the main view.
    MouseArea {
        id: header
        width: 600
        height: 64
        property int presses: 0
        onPressed: presses++
    }

    Item {
        id: page
        y: 64
        width: 360
        height: 336

        MouseArea {
            id: beneath
            anchors.fill: parent
            property int presses: 0
            onPressed: presses++
        }

        FlashMessage {
            id: flash
            anchors.horizontalCenter: parent.horizontalCenter
            z: 80
        }
    }

    function cleanup() {
        flash.active = false
        page.width = 360
        Theme.darkMode = false
        beneath.presses = 0
        header.presses = 0
    }

    function test_width_data() {
        return [
            { tag: "336 wide page", page: 336, expected: 336 },
            { tag: "440 wide page", page: 440, expected: 440 },
            { tag: "600 wide page", page: 600, expected: 440 }
        ]
    }

    function test_width(data) {
        page.width = data.page
        compare(flash.width, data.expected)
    }

    function test_show_data() {
        return [
            { tag: "success", call: "showSuccess", title: "Saved", message: "Done", success: true,
              icon: "qrc:/icons/check.svg", fill: "#eaf7ee", border: "#bee0c8" },
            { tag: "error", call: "showError", title: "Failed", message: "Try again", success: false,
              icon: "qrc:/icons/close.svg", fill: "#fdecec", border: "#f1b8b8" },
            { tag: "missing texts", call: "showError", title: undefined, message: null, success: false,
              icon: "qrc:/icons/close.svg", fill: "#fdecec", border: "#f1b8b8" }
        ]
    }

    function test_show(data) {
        flash[data.call](data.title, data.message)
        verify(flash.active)
        compare(flash.success, data.success)
        compare(flash.title, data.title ? data.title : "")
        compare(flash.message, data.message ? data.message : "")
        const card = findChild(flash, "flashCard")
        verify(Qt.colorEqual(card.color, data.fill))
        verify(Qt.colorEqual(card.border.color, data.border))
        compare(String(findChild(flash, "flashBadgeIcon").source), data.icon)
        // At rest over the window's header, 8 px below the window's top,
        // rather than over the page's first card.
        tryCompare(flash, "y", 8 - page.y)
        tryCompare(flash, "opacity", 1)
    }

    function test_emptyMessageShowsTitleOnly() {
        flash.showError("Only a title", "")
        const text = findChild(flash, "flashText")
        verify(!text.visible)
        const title = findChild(flash, "flashTitle")
        compare(flash.height, Math.max(title.implicitHeight, 25) + 22)
    }

    function test_longTextsAreCut() {
        const words = "a rather long message that goes on and on ".repeat(12)
        flash.showSuccess(words, words)
        const title = findChild(flash, "flashTitle")
        const text = findChild(flash, "flashText")
        compare(title.maximumLineCount, 2)
        compare(text.maximumLineCount, 3)
        tryVerify(() => title.truncated && text.truncated)
        compare(title.lineCount, 2)
        compare(text.lineCount, 3)
    }

    // The second message gets its whole time, not what was left of the
    // first one's. Only a lower bound on its time is checked: a loaded
    // machine can make it last longer, never shorter (a timer fires at most
    // 5 % early).
    function test_displayTimeRestartsOnEveryShow() {
        compare(flash.displayDuration, 2800)
        flash.showSuccess("First", "")
        wait(2000)
        const secondShown = Date.now()
        flash.showError("Second", "")
        compare(flash.title, "Second")
        verify(!flash.success)
        tryCompare(flash, "active", false, 10000)
        const shownMs = Date.now() - secondShown
        verify(shownMs >= 0.95 * 2800, "the second message was up for " + shownMs + " ms")
        tryCompare(flash, "visible", false)
        compare(flash.title, "Second")
    }

    function test_themeSwitchRecolours() {
        flash.showSuccess("Saved", "")
        Theme.darkMode = true
        const card = findChild(flash, "flashCard")
        verify(Qt.colorEqual(card.color, "#15301f"))
        verify(Qt.colorEqual(findChild(flash, "flashBadgeIcon").tint, "#0b1322"))
        flash.showError("Failed", "")
        verify(Qt.colorEqual(card.color, "#351b1f"))
        verify(Qt.colorEqual(card.border.color, "#7a3a43"))
        verify(Qt.colorEqual(findChild(flash, "flashBadge").color, "#ff8a8a"))
    }

    function test_pressesGoThrough() {
        flash.showSuccess("Saved", "A press goes through")
        tryCompare(flash, "y", 8 - page.y)
        mouseClick(flash, flash.width / 2, 20)
        compare(header.presses, 1)
        mouseClick(flash, flash.width / 2, flash.height - 4)
        compare(beneath.presses + header.presses, 2)
    }

    // A hidden toast lies wholly above the window's top edge.
    function test_hiddenToastLiesAboveTheWindow() {
        flash.showSuccess("Saved", "")
        tryCompare(flash, "opacity", 1)
        flash.active = false
        tryVerify(() => !flash.visible)
        tryVerify(() => flash.mapToItem(null, 0, flash.height).y <= -12)
    }

    // It reads as lying above the page: a shadow under the card, darker
    // than the page in either theme.
    function test_shadow_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }

    function test_shadow(data) {
        Theme.darkMode = data.dark
        flash.showError("Failed", "Try again")
        tryCompare(flash, "opacity", 1)
        const card = findChild(flash, "flashCard")
        const shadows = []
        for (let i = 0; i < flash.children.length; ++i) {
            if (flash.children[i].objectName === "flashShadow")
                shadows.push(flash.children[i])
        }
        verify(shadows.length > 0)
        for (const shadow of shadows) {
            verify(shadow.visible && shadow.opacity > 0)
            verify(shadow.z <= card.z)
            // Reaches below the card.
            verify(shadow.y + shadow.height > card.y + card.height)
            const page = Theme.contentBackgroundColor
            verify(shadow.color.hslLightness < page.hslLightness)
        }
    }
}
