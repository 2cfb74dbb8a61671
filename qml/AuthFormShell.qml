import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The card of a sign-in screen: as wide as the screen, at least
// `minimumHeight` high when the screen allows it, otherwise as high as the
// form; on a short screen it takes the screen's whole height before the form
// scrolls inside it, with a scroll bar that shows it does. The card's top is
// placed for the form without its messages, so a message that appears adds
// to the card's bottom instead of moving the fields; a message that appears
// out of sight is scrolled into view together with the screen's action
// button. The network notice opens every form; the screen's own rows follow.
Rectangle {
    id: shell

    property int minimumHeight: 560
    property string scrollObjectName: ""
    property string formObjectName: ""
    // The screen's message panels: their appearance must not move the fields.
    property list<Item> messages
    // What reveal() last asked to keep in sight, message first.
    property var revealTargets: []
    readonly property alias flickable: scroll
    readonly property alias form: form
    readonly property alias scrollBar: scrollBar
    default property alias content: content.data

    // The form's height with its messages hidden.
    readonly property real restingFormHeight: {
        let height = form.implicitHeight
        for (let i = 0; i < messages.length; ++i) {
            const message = messages[i]
            if (message && message.visible)
                height -= message.implicitHeight + content.spacing
        }
        return height
    }
    readonly property real availableHeight: parent ? parent.height : 0
    // The form is taller than the card can be.
    readonly property bool scrolls: form.implicitHeight + 48 > availableHeight
    readonly property real restingHeight: Math.min(availableHeight,
                                                   Math.max(minimumHeight, restingFormHeight + 48))

    function scrollToTop() {
        revealTargets = []
        scroll.contentY = 0
    }

    // Keeps `items` (a message, then the action it belongs to) in sight once
    // the layouts have placed them, and again whenever the form changes
    // height, until the user scrolls or the form is reset.
    function reveal(items) {
        revealTargets = items.filter(item => !!item)
        Qt.callLater(ensureRevealed)
    }

    function ensureRevealed() {
        if (revealTargets.length === 0)
            return
        // A message that went away releases the form.
        if (!revealTargets[0].visible) {
            revealTargets = []
            return
        }
        content.ensurePolished()
        form.ensurePolished()
        content.ensurePolished()
        let top = Infinity
        let bottom = -Infinity
        for (const item of revealTargets) {
            if (!item.visible || item.height <= 0)
                continue
            const position = item.mapToItem(form, 0, 0)
            top = Math.min(top, position.y)
            bottom = Math.max(bottom, position.y + item.height)
        }
        if (top === Infinity)
            return
        const margin = 8
        const first = revealTargets[0]
        let target = scroll.contentY
        if (bottom - top + 2 * margin > scroll.height) {
            // Not both fit: the message comes first.
            target = first.mapToItem(form, 0, 0).y - margin
        } else if (top - margin < target) {
            target = top - margin
        } else if (bottom + margin > target + scroll.height) {
            target = bottom + margin - scroll.height
        }
        scroll.contentY = Math.max(0, Math.min(target, scroll.contentHeight - scroll.height))
    }

    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    y: Math.max(0, Math.round((availableHeight - restingHeight) / 2))
    width: parent ? parent.width : 0
    height: Math.max(0, Math.min(availableHeight - y, Math.max(minimumHeight, form.implicitHeight + 48)))
    radius: 34
    color: Theme.authShellColor

    Flickable {
        id: scroll
        objectName: shell.scrollObjectName
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        // A card that scrolls keeps only a thin edge above and below, so
        // that the short screen shows as much of the form as it can.
        anchors.topMargin: shell.scrolls ? 8 : 24
        anchors.bottomMargin: shell.scrolls ? 8 : 24
        clip: true
        contentWidth: width
        contentHeight: form.height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: scrollBar

        // A user's own scrolling ends the keeping in sight.
        onMovementStarted: shell.revealTargets = []
        onHeightChanged: Qt.callLater(shell.ensureRevealed)

        ColumnLayout {
            id: form
            objectName: shell.formObjectName
            width: scroll.width
            height: Math.max(scroll.height, implicitHeight)
            spacing: 18

            onImplicitHeightChanged: Qt.callLater(shell.ensureRevealed)

            Item {
                Layout.preferredHeight: 8
            }

            Rectangle {
                objectName: "networkNoticePanel"
                Layout.fillWidth: true
                Layout.minimumHeight: implicitHeight
                implicitHeight: networkNotice.implicitHeight + 24
                radius: 16
                color: Theme.hoverBackgroundColor

                Text {
                    id: networkNotice
                    objectName: "networkNotice"
                    anchors.centerIn: parent
                    width: parent.width - 24
                    text: Translations.t("login_network_notice")
                    textFormat: Text.PlainText
                    color: Theme.authTextColor
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }

            // The screen's rows, 18 apart like the rows around them.
            ColumnLayout {
                id: content
                Layout.fillWidth: true
                spacing: 18
            }

            Item {
                Layout.fillHeight: true
            }
        }
    }

    // In the card's right margin, beside the form rather than over its fields.
    AppScrollBar {
        id: scrollBar
        objectName: shell.scrollObjectName !== "" ? shell.scrollObjectName + "Bar" : "appScrollBar"
        anchors.top: scroll.top
        anchors.bottom: scroll.bottom
        anchors.left: scroll.right
        anchors.leftMargin: 6
    }
}
