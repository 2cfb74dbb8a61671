import QtQuick
import QtQuick.Layouts

// A toast that slides in at the top of its page, reports one outcome with a
// title and an optional message, and slides out again after
// displayDuration ms. A new message replaces the one on screen. It takes no
// input: presses reach whatever lies beneath.
Item {
    id: flashMessage

    property string title: ""
    property string message: ""
    property bool success: true
    property int displayDuration: 2800
    property bool active: false

    readonly property color successBackground: Theme.darkMode ? "#15301f" : "#eaf7ee"
    readonly property color successBorder: Theme.darkMode ? "#3b6f4d" : "#bee0c8"
    readonly property color failureBackground: Theme.darkMode ? "#351b1f" : "#fdecec"
    readonly property color failureBorder: Theme.darkMode ? "#7a3a43" : "#f1b8b8"

    // Where the shown toast rests, in its parent's coordinates: over the
    // window's header, 8 px below the window's top, rather than over the
    // page's first card, whose text it would cut through. Set at each show
    // (the header does not move while a toast is up); 16 before any.
    property real restY: 16
    // Drawn under the card so that it reads as lying above the page: a dark
    // soft edge in the light theme; in the dark theme, where a shadow barely
    // shows, a darker one still parts the card from a dark page.
    readonly property color shadowColor: Theme.darkMode ? Qt.darker(Theme.appBackgroundColor, 3)
                                                        : Theme.textColor

    // As wide as the page (at most 440), so that resting over the header it
    // covers the header's controls whole rather than half of one.
    width: parent ? Math.min(parent.width, 440) : 440
    height: flashCard.implicitHeight
    y: active ? restY : restY - 16 - (height + 12)
    opacity: active ? 1 : 0
    visible: opacity > 0.01
    enabled: false

    function showSuccess(titleText, messageText) {
        show(true, titleText, messageText)
    }

    function showError(titleText, messageText) {
        show(false, titleText, messageText)
    }

    function show(isSuccess, titleText, messageText) {
        const window = flashMessage.Window.window
        if (parent && window)
            restY = parent.mapFromItem(window.contentItem, 0, 8).y
        success = isSuccess
        title = titleText ? titleText : ""
        message = messageText ? messageText : ""
        active = true
        hideTimer.restart()
    }

    Behavior on opacity {
        NumberAnimation { duration: 160; easing.type: Easing.OutCubic }
    }
    Behavior on y {
        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
    }

    Timer {
        id: hideTimer
        interval: flashMessage.displayDuration
        repeat: false
        onTriggered: flashMessage.active = false
    }

    Repeater {
        // Layers that grow and fade outwards give a soft edge.
        model: [{ spread: 1, drop: 1, opacity: 0.07 }, { spread: 2, drop: 2, opacity: 0.05 },
                { spread: 4, drop: 3, opacity: 0.035 }, { spread: 7, drop: 5, opacity: 0.02 }]

        delegate: Rectangle {
            required property var modelData

            objectName: "flashShadow"
            x: -modelData.spread
            y: -modelData.spread + modelData.drop
            width: flashCard.width + 2 * modelData.spread
            height: flashCard.height + 2 * modelData.spread
            radius: flashCard.radius + modelData.spread
            color: flashMessage.shadowColor
            opacity: Theme.darkMode ? 2.5 * modelData.opacity : modelData.opacity
        }
    }

    Rectangle {
        id: flashCard
        objectName: "flashCard"
        width: parent.width
        implicitHeight: flashContent.implicitHeight + 22
        radius: Theme.menuItemRadius
        color: flashMessage.success ? flashMessage.successBackground : flashMessage.failureBackground
        border.width: 1
        border.color: flashMessage.success ? flashMessage.successBorder : flashMessage.failureBorder

        RowLayout {
            id: flashContent
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Rectangle {
                objectName: "flashBadge"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                radius: 12
                color: flashMessage.success ? Theme.successColor : Theme.dangerColor

                AppIcon {
                    objectName: "flashBadgeIcon"
                    anchors.centerIn: parent
                    implicitWidth: 14
                    implicitHeight: 14
                    source: flashMessage.success ? "qrc:/icons/check.svg" : "qrc:/icons/close.svg"
                    tint: Theme.darkMode ? "#0b1322" : "#ffffff"
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "flashTitle"
                    Layout.fillWidth: true
                    text: flashMessage.title
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: Theme.emphasisFontWeight
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }

                Text {
                    objectName: "flashText"
                    Layout.fillWidth: true
                    visible: flashMessage.message !== ""
                    text: flashMessage.message
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.metaFontSize
                    lineHeight: 1.25
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
        }
    }
}
