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
            opacity: Theme.darkMode ? 0.56 : 0.62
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
            // Turns only where someone can see it.
            running: overlayLayer.visible && overlayLayer.Window.window !== null
                     && overlayLayer.Window.window.visible
        }
    }
}
