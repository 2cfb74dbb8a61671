import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The side menu. Until it is built in full: its published interface, with a
// plain list of the sections, the sign-in or sign-out item and the version
// label, so that the window can be used.
Item {
    id: menuPage

    property bool isLoggedIn: false
    property string userEmail: ""
    property int currentSection: 0

    signal sectionSelected(int index)
    signal loginRequested()
    signal logoutRequested()
    signal closeRequested()
    signal aboutRequested()

    readonly property var sections: [
        { index: 0, key: "connect", locked: false },
        { index: 1, key: "store", locked: true },
        { index: 2, key: "tickets", locked: false },
        { index: 6, key: "official_site_nav", locked: false },
        { index: 3, key: "rewards", locked: false },
        { index: 5, key: "announcement", locked: true },
        { index: 4, key: "settings", locked: false }
    ]

    component MenuItem: ItemDelegate {
        id: menuItem

        property bool current: false

        Layout.fillWidth: true
        Layout.preferredHeight: Theme.menuItemHeight
        hoverEnabled: true

        background: Rectangle {
            radius: Theme.menuItemRadius
            color: menuItem.current ? Theme.activeBackgroundColor
                   : menuItem.hovered ? Theme.hoverBackgroundColor : "transparent"
        }
        contentItem: Text {
            text: menuItem.text
            textFormat: Text.PlainText
            color: menuItem.enabled ? Theme.textColor : Theme.subtleTextColor
            font.pixelSize: Theme.bodyFontSize
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 4

        IconCloseButton {
            objectName: "menuCloseButton"
            Layout.alignment: Qt.AlignRight
            onClicked: menuPage.closeRequested()
        }

        Text {
            Layout.fillWidth: true
            visible: menuPage.isLoggedIn
            text: menuPage.userEmail
            textFormat: Text.PlainText
            color: Theme.textColor
            font.pixelSize: Theme.bodyFontSize
            elide: Text.ElideRight
        }

        Repeater {
            model: menuPage.sections
            MenuItem {
                objectName: "menuSection_" + modelData.index
                text: Translations.t(modelData.key)
                current: menuPage.currentSection === modelData.index
                enabled: menuPage.isLoggedIn || !modelData.locked
                onClicked: menuPage.sectionSelected(modelData.index)
            }
        }

        MenuItem {
            objectName: "menuSignInOut"
            text: menuPage.isLoggedIn ? Translations.t("logout") : Translations.t("login")
            onClicked: {
                if (menuPage.isLoggedIn)
                    menuPage.logoutRequested()
                else
                    menuPage.loginRequested()
                menuPage.closeRequested()
            }
        }

        Item { Layout.fillHeight: true }

        Text {
            objectName: "menuVersionLabel"
            Layout.alignment: Qt.AlignHCenter
            text: "v" + (typeof appInfo !== "undefined" && appInfo ? appInfo.version : "")
            textFormat: Text.PlainText
            color: Theme.mutedTextColor
            font.pixelSize: Theme.metaFontSize

            TapHandler { onTapped: menuPage.aboutRequested() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
