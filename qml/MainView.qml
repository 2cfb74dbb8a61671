import QtQuick

// The window's content: header, pages and side menu. Until the pages are
// built it shows the brand, and offers the interface the window uses.
Item {
    id: mainView

    // False while a page forbids the start-up announcement pop-up.
    property bool canShowStartupAnnouncement: true

    signal showMessage(string title, string text)
    signal announcementSelected(var item)
    signal updateRequested()

    Column {
        anchors.centerIn: parent
        spacing: 16

        Image {
            objectName: "brandLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/branding/logo.svg"
            sourceSize.width: 96
            sourceSize.height: 96
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: typeof appInfo !== "undefined" && appInfo ? appInfo.name : ""
            textFormat: Text.PlainText
            color: Theme.textColor
            font.pixelSize: Theme.emphasisFontSize
        }
    }
}
