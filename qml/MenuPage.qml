import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The side menu: the signed-in user, the plan card of the account's first
// subscription, the sections, sign-in or sign-out and the version label.
// It keeps no navigation state; every choice leaves as a signal to its host.
Item {
    id: menuPage

    property bool isLoggedIn: false
    property string userEmail: ""
    property int currentSection: 0
    property var currentSubscription: ({})
    readonly property bool isMobile: Qt.platform.os === "android" || Qt.platform.os === "ios"
    readonly property bool isDarkMode: Theme.darkMode
    readonly property int metaFontSize: Theme.metaFontSize
    readonly property int bodyFontSize: Theme.bodyFontSize
    readonly property int emphasisFontSize: Theme.emphasisFontSize
    readonly property int sectionFontSize: Theme.sectionFontSize
    readonly property int menuItemHeight: Theme.menuItemHeight
    readonly property int avatarSize: isMobile ? 58 : 56
    readonly property color activeBackgroundColor: Theme.activeBackgroundColor
    readonly property color hoverBackgroundColor: Theme.hoverBackgroundColor

    signal sectionSelected(int index)
    signal loginRequested()
    signal logoutRequested()
    signal closeRequested()
    signal aboutRequested()

    function menuItemBackground(isActive, isHovered, isDown) {
        if (isActive)
            return activeBackgroundColor
        return (isDown || isHovered) ? hoverBackgroundColor : "transparent"
    }
    function menuItemTitleColor(isActive) { return isActive ? Theme.accentColor : Theme.textColor }
    function menuItemSubtitleColor(isActive) { return isActive ? Theme.accentColor : Theme.mutedTextColor }
    function menuItemIconColor(isActive) { return isActive ? Theme.accentColor : Theme.iconColor }
    function disabledMenuItemBackground() { return "transparent" }
    function disabledMenuItemTitleColor() { return Theme.subtleTextColor }
    function disabledMenuItemIconColor() { return Theme.iconDisabledColor }

    function syncCurrentSubscription() {
        currentSubscription = subscribeHandler.subscriptionCount > 0
                ? subscribeHandler.getSubscription(0) : ({})
    }

    Component.onCompleted: syncCurrentSubscription()

    Connections {
        target: subscribeHandler
        function onSubscriptionsChanged() { menuPage.syncCurrentSubscription() }
    }

    // One row of the menu: an icon and a title, drawn active, idle or locked.
    component MenuItem: Button {
        id: menuItem

        property url iconSource
        property int section: -1
        property bool lockable: false
        readonly property bool locked: lockable && !menuPage.isLoggedIn
        readonly property bool current: section >= 0 && menuPage.currentSection === section && !locked

        Layout.fillWidth: true
        Layout.preferredHeight: menuPage.menuItemHeight
        leftPadding: 14
        rightPadding: 14
        enabled: !locked
        hoverEnabled: enabled

        HoverHandler { cursorShape: menuItem.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }

        background: Rectangle {
            radius: 14
            color: menuItem.locked ? menuPage.disabledMenuItemBackground()
                   : menuPage.menuItemBackground(menuItem.current, menuItem.hovered, menuItem.down)
        }
        contentItem: RowLayout {
            spacing: 14

            AppIcon {
                source: menuItem.iconSource
                tint: menuItem.locked ? menuPage.disabledMenuItemIconColor()
                                      : menuPage.menuItemIconColor(menuItem.current)
            }
            Text {
                Layout.fillWidth: true
                text: menuItem.text
                textFormat: Text.PlainText
                color: menuItem.locked ? menuPage.disabledMenuItemTitleColor()
                                       : menuPage.menuItemTitleColor(menuItem.current)
                font.pixelSize: menuPage.sectionFontSize
                font.weight: menuItem.current ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            AppIcon {
                visible: menuItem.locked
                implicitWidth: 16
                implicitHeight: 16
                source: "qrc:/icons/lock.svg"
                tint: Theme.iconDisabledColor
            }
        }
        // The sign-out item, which has no section, acts in its own handler.
        onClicked: {
            if (section < 0)
                return
            menuPage.sectionSelected(section)
            menuPage.closeRequested()
        }
    }

    // The header stays in place while the items below it scroll, so the
    // close button is always at hand.
    RowLayout {
        id: menuHeader
        objectName: "menuHeader"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12

        Button {
            id: closeButton
            objectName: "closeButton"
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            padding: 0
            hoverEnabled: true
            onClicked: menuPage.closeRequested()

            HoverHandler { cursorShape: Qt.PointingHandCursor }

            background: Rectangle {
                radius: 14
                color: menuPage.menuItemBackground(false, closeButton.hovered, closeButton.down)
            }
            contentItem: Item {
                AppIcon {
                    anchors.centerIn: parent
                    source: "qrc:/icons/close.svg"
                    tint: menuPage.menuItemIconColor(false)
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: logo.height

            Image {
                id: logo
                anchors.centerIn: parent
                width: menuPage.isMobile ? 108 : 124
                height: width * 598 / 1851
                source: "qrc:/branding/logo.svg"
                sourceSize.width: width * 2
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                opacity: menuPage.isDarkMode ? 0.96 : 0.9
            }
        }

        Item {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
        }
    }

    Flickable {
        id: menuFlickable
        objectName: "menuFlickable"
        anchors.top: menuHeader.bottom
        anchors.topMargin: menuColumn.spacing
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: Math.max(height + 1, menuColumn.implicitHeight)
        boundsBehavior: Flickable.DragOverBounds
        // In the menu's right margin, beside the items rather than over them;
        // shown only when the items are really taller than the view.
        ScrollBar.vertical: AppScrollBar {
            objectName: "menuScrollBar"
            parent: menuPage
            anchors.top: menuFlickable.top
            anchors.bottom: menuFlickable.bottom
            anchors.left: menuFlickable.right
            anchors.leftMargin: 1
            visible: menuColumn.implicitHeight > menuFlickable.height
        }

        ColumnLayout {
            id: menuColumn
            objectName: "menuColumn"
            width: menuFlickable.width
            height: Math.max(menuFlickable.height, implicitHeight)
            spacing: menuPage.isMobile ? 14 : 18

            Rectangle {
                id: profileLoginTarget
                objectName: "profileLoginTarget"
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.preferredHeight: Math.max(menuPage.avatarSize, profileText.implicitHeight)
                radius: Theme.menuItemRadius
                color: !menuPage.isLoggedIn && profileLoginArea.pressed ? Theme.activeBackgroundColor
                       : !menuPage.isLoggedIn && profileLoginArea.containsMouse ? Theme.hoverBackgroundColor
                       : "transparent"
                Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }

                RowLayout {
                    anchors.fill: parent
                    spacing: 10

                    Rectangle {
                        objectName: "defaultAvatar"
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: menuPage.avatarSize
                        Layout.preferredHeight: menuPage.avatarSize
                        radius: menuPage.avatarSize / 2
                        color: Theme.activeBackgroundColor

                        AppIcon {
                            anchors.centerIn: parent
                            width: 30
                            height: 30
                            source: "qrc:/icons/user.svg"
                            tint: Theme.accentColor
                        }
                    }

                    ColumnLayout {
                        id: profileText
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 7

                        Text {
                            objectName: "profileTitle"
                            Layout.fillWidth: true
                            text: menuPage.isLoggedIn ? menuPage.userEmail : Translations.t("please_login")
                            textFormat: Text.PlainText
                            color: !menuPage.isLoggedIn && profileLoginArea.containsMouse
                                   ? Theme.accentColor : Theme.textColor
                            font.pixelSize: menuPage.isLoggedIn ? menuPage.emphasisFontSize
                                                                : menuPage.bodyFontSize
                            font.weight: Theme.emphasisFontWeight
                            elide: Text.ElideRight
                            Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: !menuPage.isLoggedIn
                            text: Translations.t("click_to_login")
                            textFormat: Text.PlainText
                            color: Theme.mutedTextColor
                            font.pixelSize: menuPage.bodyFontSize - 1
                            wrapMode: Text.WordWrap
                        }
                    }
                }

                MouseArea {
                    id: profileLoginArea
                    objectName: "profileLoginArea"
                    anchors.fill: parent
                    enabled: !menuPage.isLoggedIn
                    hoverEnabled: enabled
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: {
                        menuPage.loginRequested()
                        menuPage.closeRequested()
                    }
                }
            }

            SubscriptionSummaryCard {
                id: trafficSummaryCard
                objectName: "trafficSummaryCard"
                Layout.fillWidth: true
                Layout.topMargin: 4
                visible: menuPage.isLoggedIn
                subscriptionData: menuPage.currentSubscription
                isLoggedIn: menuPage.isLoggedIn
                emptyActionEnabled: true
                showResetActionWithoutTraffic: true
                showResetScheduleWithoutTraffic: false
                onResetTrafficRequested: {
                    menuPage.sectionSelected(1)
                    menuPage.closeRequested()
                }
                onEmptyActionRequested: {
                    menuPage.sectionSelected(1)
                    menuPage.closeRequested()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.dividerColor
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 4

                MenuItem {
                    objectName: "connectButton"
                    iconSource: "qrc:/icons/connect.svg"
                    text: Translations.t("connect")
                    section: 0
                }
                MenuItem {
                    objectName: "storeButton"
                    iconSource: "qrc:/icons/store.svg"
                    text: Translations.t("store")
                    section: 1
                    lockable: true
                }
                MenuItem {
                    objectName: "ticketButton"
                    iconSource: "qrc:/icons/ticket.svg"
                    text: Translations.t("tickets")
                    section: 2
                }
                MenuItem {
                    objectName: "officialSiteButton"
                    iconSource: "qrc:/icons/external-link.svg"
                    text: Translations.t("official_site_nav")
                    section: 6
                }
                MenuItem {
                    objectName: "announcementButton"
                    iconSource: "qrc:/icons/announcement.svg"
                    text: Translations.t("announcement")
                    section: 5
                    lockable: true
                }
                MenuItem {
                    objectName: "rewardButton"
                    iconSource: "qrc:/icons/reward.svg"
                    text: Translations.t("rewards")
                    section: 3
                }
                MenuItem {
                    objectName: "settingsButton"
                    iconSource: "qrc:/icons/settings.svg"
                    text: Translations.t("settings")
                    section: 4
                }

                Item {
                    Layout.fillHeight: true
                    Layout.minimumHeight: menuPage.isMobile ? 8 : 12
                }

                MenuItem {
                    objectName: "logoutButton"
                    iconSource: "qrc:/icons/logout.svg"
                    text: menuPage.isLoggedIn ? Translations.t("logout") : Translations.t("click_to_login")
                    onClicked: {
                        if (menuPage.isLoggedIn)
                            menuPage.logoutRequested()
                        else
                            menuPage.loginRequested()
                        menuPage.closeRequested()
                    }
                }

                Text {
                    objectName: "versionLabel"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    text: "v" + (typeof appInfo !== "undefined" && appInfo ? appInfo.version : "")
                    textFormat: Text.PlainText
                    color: versionHover.hovered ? Theme.accentColor : Theme.mutedTextColor
                    font.pixelSize: menuPage.metaFontSize

                    HoverHandler {
                        id: versionHover
                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler { onTapped: menuPage.aboutRequested() }
                }
            }
        }
    }
}
