import QtQuick
import QtQuick.Controls.Basic

// The loading cover: while active, a translucent sheet with a busy indicator
// lies over the whole window and no press, click or hover reaches anything
// beneath. Declared anywhere, its layer lives in the window's content item,
// so that a page's cover also covers the header and the side menu.
Item {
    id: loadingOverlay

    property bool active: false
    property color backgroundColor: Theme.contentBackgroundColor
    property bool coverWindow: true
    // How much of what lies beneath shows through: the start-up cover is
    // opaque, so that no page is seen half-made beneath it.
    readonly property real dimmingOpacity: Theme.darkMode ? 0.56 : 0.62
    property real sheetOpacity: dimmingOpacity
    // A page that shows a loading face of its own, spinner included, keeps
    // the cover (dimming, input) without a second spinner.
    property bool showIndicator: true
    readonly property Item overlayParent: (coverWindow && Window.window)
                                          ? Window.window.contentItem : parent

    z: 95

    Item {
        id: overlayLayer
        objectName: "pageLoadingOverlayLayer"
        parent: loadingOverlay.overlayParent
        anchors.fill: parent
        visible: loadingOverlay.active
        z: loadingOverlay.z

        Rectangle {
            objectName: "pageLoadingOverlaySheet"
            anchors.fill: parent
            color: loadingOverlay.backgroundColor
            opacity: loadingOverlay.sheetOpacity
        }

        // Takes every press, drag and hover over the window and keeps it.
        MouseArea {
            objectName: "pageLoadingOverlayInputCatcher"
            anchors.fill: parent
            enabled: overlayLayer.visible
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
        }

        AppBusyIndicator {
            objectName: "pageLoadingOverlayIndicator"
            anchors.centerIn: parent
            implicitWidth: 72
            implicitHeight: 72
            visible: loadingOverlay.showIndicator
            // Turns only where someone can see it.
            running: loadingOverlay.showIndicator && overlayLayer.visible && overlayLayer.Window.window !== null
                     && overlayLayer.Window.window.visible
        }
    }
}
