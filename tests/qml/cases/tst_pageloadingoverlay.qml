import QtQuick
import QtTest
import appclient

TestCase {
    id: testCase
    name: "PageLoadingOverlay"
    width: 400
    height: 300
    visible: true
    when: windowShown

    // A page with a control, and a cover declared deep inside it.
    Item {
        id: page
        anchors.fill: parent

        Rectangle {
            id: control
            x: 20; y: 20; width: 120; height: 60
            MouseArea {
                id: controlArea
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.AllButtons
                property int presses: 0
                onPressed: presses++
            }
        }

        Item {
            width: 10; height: 10
            PageLoadingOverlay { id: pageCover }
        }
    }

    PageLoadingOverlay {
        id: startupCover
        z: 100
        backgroundColor: Theme.appBackgroundColor
    }

    Item {
        id: holder
        x: 200; y: 150; width: 100; height: 80
        Item {
            id: declaring
            width: 60; height: 40
            PageLoadingOverlay { id: localCover; coverWindow: false }
        }
    }

    function childrenOf(item) {
        const list = []
        for (let i = 0; i < item.children.length; ++i)
            list.push(item.children[i])
        return list
    }

    function cleanup() {
        pageCover.active = false
        startupCover.active = false
        localCover.active = false
        Theme.darkMode = false
        controlArea.presses = 0
    }

    function test_inactiveCoverLetsEverythingThrough() {
        mouseMove(control, 10, 10)
        verify(controlArea.containsMouse)
        mouseClick(control, 10, 10)
        compare(controlArea.presses, 1)
    }

    function test_activeCoverTakesHover() {
        mouseMove(control, 10, 10)
        verify(controlArea.containsMouse)
        pageCover.active = true
        mouseMove(control, 20, 20)
        verify(!controlArea.containsMouse)
        pageCover.active = false
        mouseMove(control, 25, 25)
        verify(controlArea.containsMouse)
    }

    function test_activeCoverTakesPresses_data() {
        return [
            { tag: "left", button: Qt.LeftButton },
            { tag: "right", button: Qt.RightButton },
            { tag: "middle", button: Qt.MiddleButton }
        ]
    }

    function test_activeCoverTakesPresses(data) {
        pageCover.active = true
        compare(pageCover.overlayParent, testCase.Window.window.contentItem)
        mousePress(control, 10, 10, data.button)
        mouseRelease(control, 10, 10, data.button)
        compare(controlArea.presses, 0)
        mouseClick(control, 10, 10, data.button)
        compare(controlArea.presses, 0)
        pageCover.active = false
        mouseClick(control, 10, 10, data.button)
        compare(controlArea.presses, 1)
    }

    function test_sheetFollowsTheme() {
        pageCover.active = true
        const sheet = findChild(pageCover.overlayParent, "pageLoadingOverlaySheet")
        verify(sheet)
        verify(Qt.colorEqual(sheet.color, "#ffffff"))
        compare(sheet.opacity, 0.62)
        Theme.darkMode = true
        verify(Qt.colorEqual(sheet.color, "#181818"))
        compare(sheet.opacity, 0.56)
    }

    // The start-up cover lies above a page cover; both indicators turn.
    function test_startupCoverOnTop() {
        pageCover.active = true
        startupCover.active = true
        const content = testCase.Window.window.contentItem
        const top = content.childAt(300, 250)
        compare(top.z, 100)
        compare(top.objectName, "pageLoadingOverlayLayer")
        let running = 0
        for (const child of childrenOf(content)) {
            if (child.objectName === "pageLoadingOverlayLayer" && child.visible) {
                verify(findChild(child, "pageLoadingOverlayIndicator").running)
                ++running
            }
        }
        compare(running, 2)
        const sheet = findChild(top, "pageLoadingOverlaySheet")
        verify(Qt.colorEqual(sheet.color, "#eef2f8"))
    }

    // A cover may be opaque (the start-up's), and may leave the spinner to a
    // page that shows its own; it still takes every press.
    function test_opaqueCoverWithoutSpinner() {
        startupCover.sheetOpacity = 1
        startupCover.showIndicator = false
        startupCover.active = true
        const top = testCase.Window.window.contentItem.childAt(300, 250)
        compare(findChild(top, "pageLoadingOverlaySheet").opacity, 1)
        const indicator = findChild(top, "pageLoadingOverlayIndicator")
        verify(!indicator.visible && !indicator.running)
        mouseClick(control, 10, 10)
        compare(controlArea.presses, 0)
        startupCover.sheetOpacity = Qt.binding(() => startupCover.dimmingOpacity)
        startupCover.showIndicator = true
    }

    // Hiding the window stops the indicator, and what it shows goes at once:
    // the style's fade would be a render-thread animation that a hidden
    // window never runs to its end.
    function test_indicatorStopsAtOnceWhenTheWindowIsHidden() {
        const window = testCase.Window.window
        pageCover.active = true
        const layerItem = childrenOf(window.contentItem).find(
                            child => child.objectName === "pageLoadingOverlayLayer" && child.visible)
        const indicator = findChild(layerItem, "pageLoadingOverlayIndicator")
        verify(indicator.running)
        verify(indicator.contentItem.visible)
        window.visible = false
        verify(!indicator.running)
        verify(!indicator.contentItem.visible)
        window.visible = true
        verify(indicator.running)
        verify(indicator.contentItem.visible)
    }

    function test_coverFollowsWindowSize() {
        pageCover.active = true
        const content = testCase.Window.window.contentItem
        const layerItem = content.childAt(10, 10)
        compare(layerItem.width, content.width)
        compare(layerItem.height, content.height)
    }

    function test_coverOfItsParentOnly() {
        localCover.active = true
        compare(localCover.overlayParent, declaring)
        const layerItem = childrenOf(declaring).find(
                            child => child.objectName === "pageLoadingOverlayLayer")
        verify(layerItem)
        compare(layerItem.width, declaring.width)
        compare(layerItem.height, declaring.height)
        // Outside its parent the page takes presses.
        mouseClick(control, 10, 10)
        compare(controlArea.presses, 1)
    }
}
