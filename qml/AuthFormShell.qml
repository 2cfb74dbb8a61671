import QtQuick
import QtQuick.Layouts

// The card of a sign-in screen: as wide as the screen, centred, 32 clear of
// the screen's top and bottom when the screen is short, at least
// `minimumHeight` when it is not, otherwise as high as the form. The form
// scrolls inside it when it does not fit and sits at its top when it is
// short. The network notice opens every form; the screen's own rows follow.
Rectangle {
    id: shell

    property int minimumHeight: 560
    property string scrollObjectName: ""
    property string formObjectName: ""
    readonly property alias flickable: scroll
    readonly property alias form: form
    default property alias content: content.data

    function scrollToTop() {
        scroll.contentY = 0
    }

    anchors.centerIn: parent
    width: parent ? parent.width : 0
    height: Math.max(0, Math.min((parent ? parent.height : 0) - 64,
                                 Math.max(minimumHeight, form.implicitHeight + 48)))
    radius: 34
    color: Theme.authShellColor

    Flickable {
        id: scroll
        objectName: shell.scrollObjectName
        anchors.fill: parent
        anchors.margins: 24
        clip: true
        contentWidth: width
        contentHeight: form.height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragOverBounds

        ColumnLayout {
            id: form
            objectName: shell.formObjectName
            width: scroll.width
            height: Math.max(scroll.height, implicitHeight)
            spacing: 18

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
}
