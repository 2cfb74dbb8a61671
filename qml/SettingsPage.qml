import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The settings page: language, appearance, tunnel mode, routing and LAN
// sharing as groups of choice rows, the log upload and the update offer at
// start. It keeps nothing itself: every choice goes at once to the object
// that owns and stores it, and the marks follow those objects' properties.
Item {
    id: settingsPage

    property bool active: false
    readonly property int optionHeight: 64
    readonly property int sectionSpacing: 24

    signal uploadLogsRequested()

    // The inline choice groups, one record per row in row order. The value
    // field of a group is what a click writes and what marks the row.
    readonly property var appearanceOptions: [
        { dark: false, titleKey: "light_mode", descriptionKey: "light_mode_description",
          icon: "qrc:/icons/sun.svg" },
        { dark: true, titleKey: "dark_mode", descriptionKey: "dark_mode_description",
          icon: "qrc:/icons/moon.svg" }
    ]
    readonly property var tunnelOptions: [
        { tunEnabled: true, titleKey: "tunnel_on", descriptionKey: "tunnel_on_description",
          icon: "qrc:/icons/lock.svg" },
        { tunEnabled: false, titleKey: "tunnel_off", descriptionKey: "tunnel_off_description",
          icon: "qrc:/icons/connect.svg", showsPort: true }
    ]
    readonly property var routingOptions: [
        { noRules: false, titleKey: "routing_smart", descriptionKey: "routing_smart_description",
          icon: "qrc:/icons/shuffle.svg" },
        { noRules: true, titleKey: "routing_global", descriptionKey: "routing_global_description",
          icon: "qrc:/icons/globe.svg" }
    ]
    readonly property var lanOptions: [
        { lanProxy: true, titleKey: "lan_sharing_on", descriptionKey: "lan_sharing_on_description",
          icon: "qrc:/icons/globe.svg", showsPort: true },
        { lanProxy: false, titleKey: "lan_sharing_off", descriptionKey: "lan_sharing_off_description",
          icon: "qrc:/icons/pin.svg" }
    ]

    function optionBackground(isSelected, isHovered, isDown) {
        if (isSelected)
            return Theme.activeBackgroundColor
        return (isDown || isHovered) ? Theme.hoverBackgroundColor : "transparent"
    }

    function optionDescription(option) {
        const text = Translations.t(option.descriptionKey)
        return option.showsPort === true ? text.arg(service.localProxyPort) : text
    }

    // A click on the language in use still stores it while the language only
    // follows the system's locale, so a later locale change no longer moves it.
    function chooseLanguage(code) {
        if (code !== Translations.currentLanguage || !Translations.hasLanguagePreference)
            Translations.setLanguagePreference(code)
    }

    function confirmUploadLogs() {
        uploadLogsDialog.close()
        // The state may have moved while the dialog was open.
        if (auth.isLoggedIn && !service.isUploadingLogs)
            uploadLogsRequested()
    }

    onActiveChanged: {
        if (!active)
            uploadLogsDialog.close()
    }

    // A section: its title and subtitle above a card that holds its rows.
    component SettingsSection: ColumnLayout {
        id: section

        property string title
        property string subtitle
        default property alias rows: cardContent.data

        Layout.fillWidth: true
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Text {
                objectName: "sectionTitle"
                Layout.fillWidth: true
                text: section.title
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: Theme.emphasisFontSize
                font.weight: Theme.emphasisFontWeight
                wrapMode: section.subtitle !== "" ? Text.WordWrap : Text.NoWrap
                elide: Text.ElideRight
            }

            Text {
                objectName: "sectionSubtitle"
                Layout.fillWidth: true
                visible: section.subtitle !== ""
                text: section.subtitle
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: Theme.metaFontSize
                wrapMode: Text.WordWrap
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: cardContent.implicitHeight + 16
            radius: Theme.menuItemRadius
            color: Theme.surfaceColor
            border.width: 1
            border.color: Theme.hairlineColor

            ColumnLayout {
                id: cardContent
                anchors.fill: parent
                anchors.margins: 8
                spacing: 4
            }
        }
    }

    // The 42-pixel box at the start of a row, with its icon.
    component LeadingBox: Rectangle {
        id: leadingBox

        property bool selected: false
        property url icon
        property color iconTint: Theme.iconColor
        property bool showsIcon: true

        Layout.alignment: Qt.AlignVCenter
        Layout.preferredWidth: 42
        Layout.preferredHeight: 42
        radius: 12
        color: selected ? Theme.accentColor : Theme.hoverBackgroundColor

        AppIcon {
            objectName: "leadingIcon"
            anchors.centerIn: parent
            width: 20
            height: 20
            visible: leadingBox.showsIcon
            source: leadingBox.icon
            tint: leadingBox.iconTint
        }
    }

    // One row of a choice group.
    component OptionRow: Button {
        id: optionRow

        property var option: ({})
        property bool selected: false
        property bool languageRow: false
        property string description: ""
        // Descriptions wrap and the row grows with them: in a narrow window
        // an ellipsis would cut off what the choice does.
        property bool wrapsDescription: true
        // Text and icons on the accent fill of the selected box.
        readonly property color onAccentColor: Theme.darkMode ? "#0b1322" : "white"

        Layout.fillWidth: true
        implicitHeight: wrapsDescription
                        ? Math.max(settingsPage.optionHeight,
                                   implicitContentHeight + topPadding + bottomPadding)
                        : settingsPage.optionHeight
        leftPadding: 12
        rightPadding: 12
        hoverEnabled: true

        HoverHandler { cursorShape: Qt.PointingHandCursor }

        background: Rectangle {
            radius: Theme.menuItemRadius - 4
            color: settingsPage.optionBackground(optionRow.selected, optionRow.hovered, optionRow.down)
        }

        contentItem: RowLayout {
            spacing: 12

            Rectangle {
                objectName: "optionBadgeBox"
                visible: optionRow.languageRow
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredWidth: 42
                Layout.preferredHeight: 30
                radius: 9
                color: optionRow.selected ? Theme.accentColor : Theme.hoverBackgroundColor

                Text {
                    anchors.centerIn: parent
                    text: optionRow.option.badge || ""
                    textFormat: Text.PlainText
                    color: optionRow.selected ? optionRow.onAccentColor : Theme.textColor
                    font.pixelSize: Theme.captionFontSize
                    font.weight: Theme.emphasisFontWeight
                }
            }

            LeadingBox {
                objectName: "optionIconBox"
                visible: !optionRow.languageRow
                selected: optionRow.selected
                icon: optionRow.option.icon || ""
                iconTint: optionRow.selected ? optionRow.onAccentColor : Theme.iconColor
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 2

                Text {
                    objectName: "optionTitle"
                    Layout.fillWidth: true
                    text: optionRow.languageRow ? (optionRow.option.nativeLabel || "")
                                                : Translations.t(optionRow.option.titleKey)
                    textFormat: Text.PlainText
                    color: optionRow.selected ? Theme.accentColor : Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: optionRow.selected ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                    elide: Text.ElideRight
                }

                Text {
                    objectName: "optionDescription"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: optionRow.description
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.metaFontSize
                    wrapMode: optionRow.wrapsDescription ? Text.WordWrap : Text.NoWrap
                    elide: optionRow.wrapsDescription ? Text.ElideNone : Text.ElideRight
                }
            }

            AppIcon {
                objectName: "optionCheck"
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                visible: optionRow.selected
                source: "qrc:/icons/check.svg"
                tint: Theme.accentColor
            }
        }
    }

    Flickable {
        id: settingsScroll
        objectName: "settingsScroll"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        contentWidth: width
        contentHeight: settingsContent.implicitHeight
        ScrollBar.vertical: settingsScrollBar

        ColumnLayout {
            id: settingsContent
            objectName: "settingsContent"
            width: settingsScroll.width
            spacing: settingsPage.sectionSpacing

            SettingsSection {
                objectName: "languageSection"
                title: Translations.t("language")
                subtitle: Translations.t("language_subtitle")

                Repeater {
                    model: Translations.supportedLanguages
                    OptionRow {
                        objectName: "languageOption_" + modelData.code
                        option: modelData
                        languageRow: true
                        selected: Translations.currentLanguage === modelData.code
                        // Each of the three labels is its own native name.
                        description: modelData.label !== modelData.nativeLabel ? modelData.label : ""
                        onClicked: settingsPage.chooseLanguage(modelData.code)
                    }
                }
            }

            SettingsSection {
                objectName: "appearanceSection"
                title: Translations.t("appearance")
                subtitle: Translations.t("appearance_subtitle")

                Repeater {
                    model: settingsPage.appearanceOptions
                    OptionRow {
                        objectName: "appearanceOption_" + (modelData.dark ? "dark" : "light")
                        option: modelData
                        selected: Theme.darkMode === modelData.dark
                        description: Translations.t(modelData.descriptionKey)
                        onClicked: Theme.darkMode = modelData.dark
                    }
                }
            }

            SettingsSection {
                objectName: "tunnelSection"
                title: Translations.t("tunnel")
                subtitle: Translations.t("tunnel_subtitle")

                Repeater {
                    model: settingsPage.tunnelOptions
                    OptionRow {
                        objectName: "tunnelOption_" + (modelData.tunEnabled ? "on" : "off")
                        option: modelData
                        enabled: modelData.tunEnabled || appConfig.proxyModeSupported
                        selected: appConfig.tunEnabled === modelData.tunEnabled
                        description: settingsPage.optionDescription(modelData)
                        onClicked: appConfig.tunEnabled = modelData.tunEnabled
                    }
                }
            }

            SettingsSection {
                objectName: "routingSection"
                title: Translations.t("routing")
                subtitle: Translations.t("routing_subtitle")

                Repeater {
                    model: settingsPage.routingOptions
                    OptionRow {
                        objectName: "routingOption_" + (modelData.noRules ? "global" : "smart")
                        option: modelData
                        selected: appConfig.noRules === modelData.noRules
                        description: Translations.t(modelData.descriptionKey)
                        onClicked: appConfig.noRules = modelData.noRules
                    }
                }
            }

            SettingsSection {
                objectName: "lanSection"
                title: Translations.t("lan_sharing")
                subtitle: Translations.t("lan_sharing_subtitle")

                Repeater {
                    model: settingsPage.lanOptions
                    OptionRow {
                        objectName: "lanOption_" + (modelData.lanProxy ? "on" : "off")
                        option: modelData
                        selected: appConfig.lanProxy === modelData.lanProxy
                        description: settingsPage.optionDescription(modelData)
                        onClicked: appConfig.lanProxy = modelData.lanProxy
                    }
                }
            }

            SettingsSection {
                objectName: "diagnosticsSection"
                title: Translations.t("diagnostics")
                subtitle: Translations.t("diagnostics_subtitle")

                Button {
                    id: uploadLogsButton
                    objectName: "uploadLogsButton"

                    readonly property bool uploading: service.isUploadingLogs
                    readonly property color labelColor: auth.isLoggedIn ? Theme.textColor
                                                                        : Theme.disabledTextColor

                    Layout.fillWidth: true
                    implicitHeight: settingsPage.optionHeight
                    leftPadding: 12
                    rightPadding: 12
                    enabled: auth.isLoggedIn && !uploading
                    hoverEnabled: enabled
                    onClicked: uploadLogsDialog.open()

                    HoverHandler {
                        cursorShape: uploadLogsButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }

                    background: Rectangle {
                        radius: Theme.menuItemRadius - 4
                        color: settingsPage.optionBackground(false, uploadLogsButton.hovered,
                                                             uploadLogsButton.down)
                    }

                    contentItem: RowLayout {
                        spacing: 12

                        LeadingBox {
                            icon: "qrc:/icons/upload.svg"
                            iconTint: auth.isLoggedIn ? Theme.iconColor : Theme.iconDisabledColor
                            showsIcon: !uploadLogsButton.uploading

                            AppBusyIndicator {
                                objectName: "uploadLogsBusyIndicator"
                                anchors.centerIn: parent
                                width: 22
                                height: 22
                                padding: 0
                                visible: uploadLogsButton.uploading
                                running: visible
                            }
                        }

                        Text {
                            objectName: "uploadLogsTitle"
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            text: uploadLogsButton.uploading ? Translations.t("uploading_logs")
                                                             : Translations.t("upload_logs")
                            textFormat: Text.PlainText
                            color: uploadLogsButton.labelColor
                            font.pixelSize: Theme.bodyFontSize
                            font.weight: Theme.bodyFontWeight
                            elide: Text.ElideRight
                        }

                        AppIcon {
                            objectName: "uploadLogsLock"
                            Layout.alignment: Qt.AlignVCenter
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            visible: !auth.isLoggedIn
                            source: "qrc:/icons/lock.svg"
                            tint: Theme.iconDisabledColor
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "appUpdatesSection"
                title: Translations.t("app_updates")

                Button {
                    id: startupUpdateOption
                    objectName: "startupUpdateOption"

                    Layout.fillWidth: true
                    implicitHeight: Math.max(settingsPage.optionHeight,
                                             implicitContentHeight + topPadding + bottomPadding)
                    leftPadding: 12
                    rightPadding: 12
                    checkable: true
                    hoverEnabled: true
                    // Row and switch are two controls over one preference: each
                    // writes it, both show it.
                    checked: appConfig.checkUpdatesOnStartup
                    onToggled: appConfig.checkUpdatesOnStartup = checked

                    HoverHandler { cursorShape: Qt.PointingHandCursor }

                    background: Rectangle {
                        radius: Theme.menuItemRadius - 4
                        color: settingsPage.optionBackground(
                                   false, startupUpdateOption.hovered || startupUpdatesSwitch.hovered,
                                   startupUpdateOption.down || startupUpdatesSwitch.pressed)
                    }

                    contentItem: RowLayout {
                        spacing: 12

                        LeadingBox {
                            icon: "qrc:/icons/refresh-cw.svg"
                        }

                        Text {
                            objectName: "startupUpdateTitle"
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            text: Translations.t("check_updates_startup")
                            textFormat: Text.PlainText
                            color: Theme.textColor
                            font.pixelSize: Theme.bodyFontSize
                            font.weight: Theme.bodyFontWeight
                            wrapMode: Text.WordWrap
                        }

                        Switch {
                            id: startupUpdatesSwitch
                            objectName: "startupUpdatesSwitch"
                            Layout.alignment: Qt.AlignVCenter
                            // The track is drawn here, not by the style.
                            implicitWidth: 42 + leftPadding + rightPadding
                            implicitHeight: 24 + topPadding + bottomPadding
                            hoverEnabled: true
                            focusPolicy: Qt.NoFocus
                            checked: appConfig.checkUpdatesOnStartup
                            onToggled: appConfig.checkUpdatesOnStartup = checked

                            HoverHandler { cursorShape: Qt.PointingHandCursor }

                            indicator: Rectangle {
                                objectName: "startupUpdatesTrack"
                                implicitWidth: 42
                                implicitHeight: 24
                                x: startupUpdatesSwitch.leftPadding
                                y: (startupUpdatesSwitch.height - height) / 2
                                radius: height / 2
                                color: startupUpdatesSwitch.checked ? Theme.accentColor
                                                                    : Theme.dividerColor
                                border.width: 1
                                border.color: startupUpdateOption.visualFocus ? Theme.accentStrongColor
                                                                              : color

                                Rectangle {
                                    objectName: "startupUpdatesKnob"
                                    width: 18
                                    height: 18
                                    radius: 9
                                    y: 3
                                    x: startupUpdatesSwitch.checked ? parent.width - width - 3 : 3
                                    color: "white"

                                    Behavior on x { NumberAnimation { duration: 120 } }
                                }
                            }
                            contentItem: Item {}
                        }
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 12
            }
        }
    }

    Dialog {
        id: uploadLogsDialog
        objectName: "uploadLogsDialog"
        // Bound here as well: a dialog made before a change of theme keeps
        // the window's old shade otherwise.
        palette.shadow: Theme.modalShadeColor

        parent: settingsPage.Window.window ? settingsPage.Window.window.contentItem : settingsPage
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 40 : 420, 420)
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        z: 115

        background: DialogCard {}

        contentItem: ColumnLayout {
            spacing: 0

            DialogHeader {
                Layout.fillWidth: true
                title: Translations.t("upload_logs_title")
                titleObjectName: "uploadLogsDialogTitle"
                onCloseRequested: uploadLogsDialog.close()
            }

            Text {
                objectName: "uploadLogsDialogMessage"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 18
                Layout.bottomMargin: 18
                text: Translations.t("upload_logs_confirm_message")
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: Theme.bodyFontSize
                lineHeight: 1.25
                wrapMode: Text.WordWrap
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 18
                spacing: 12

                OutlineButton {
                    objectName: "uploadLogsCancelButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 44
                    text: Translations.t("cancel")
                    onClicked: uploadLogsDialog.close()
                }

                AccentButton {
                    objectName: "uploadLogsConfirmButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 44
                    enabled: auth.isLoggedIn && !service.isUploadingLogs
                    text: Translations.t("confirm")
                    onClicked: settingsPage.confirmUploadLogs()
                }
            }
        }
    }

    // In the content panel's margin beside the page, not over its cards.
    AppScrollBar {
        id: settingsScrollBar
        objectName: "settingsScrollBar"
        anchors.top: settingsScroll.top
        anchors.bottom: settingsScroll.bottom
        anchors.left: settingsScroll.right
        anchors.leftMargin: 1
    }
}
