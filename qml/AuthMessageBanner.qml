import QtQuick
import QtQuick.Layouts

// A message of the sign-in screens (an error, the password mismatch, the
// reset's success) in a tinted card. Texts from the panel show as they are,
// never as markup.
Rectangle {
    id: banner

    property alias text: label.text
    property bool success: false

    // The message came into view or changed: the form brings it into sight.
    signal shown()

    onTextChanged: if (visible && text !== "") shown()
    onVisibleChanged: if (visible && text !== "") shown()

    Layout.fillWidth: true
    implicitHeight: label.implicitHeight + 22
    radius: 16
    color: success ? Theme.authSuccessBackgroundColor : Theme.authErrorBackgroundColor
    border.width: 1
    border.color: success ? Theme.authSuccessBorderColor : Theme.authErrorBorderColor

    Text {
        id: label
        objectName: "bannerText"
        anchors.fill: parent
        anchors.margins: 11
        textFormat: Text.PlainText
        color: banner.success ? Theme.authSuccessTextColor : Theme.authErrorTextColor
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
