import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "WebContent.js" as WebContent

// Where the user drives the self-updater: the offer, the download with its
// progress, the downloaded package and the preparation of the installation,
// each with the updater's last failure. The view follows appUpdater.state;
// the only state of its own is the failure shown.
Dialog {
    id: updateDialog
    // Bound here as well: a dialog made before a change of theme keeps the
    // window's old shade otherwise.
    palette.shadow: Theme.modalShadeColor
    objectName: "appUpdateDialog"

    property string failureKey: ""
    readonly property bool downloading: appUpdater.state === "downloading"
    readonly property bool installing: appUpdater.state === "installing"
    readonly property bool ready: appUpdater.state === "ready"
    readonly property bool offering: !downloading && !installing && !ready
    // The client installs only a package it can check against the digest the
    // version document names; without one the download page opens in the
    // browser instead.
    readonly property bool installsItself: versionChecker.downloadVerifiable
                                           && appUpdater.installsItself
    readonly property string downloadPage: versionChecker.downloadUrl !== ""
                                           ? versionChecker.downloadUrl : versionChecker.updateUrl
    // Rounded to the nearest whole per cent, halves up; -1 while unknown.
    readonly property int progressPercent: appUpdater.progress >= 0
                                           ? Math.floor(appUpdater.progress * 100 + 0.5) : -1

    function showUpdate() {
        failureKey = appUpdater.errorKey || ""
        open()
    }

    function proceed() {
        failureKey = ""
        if (downloading) {
            appUpdater.cancelDownload()
            close()
        } else if (ready) {
            appUpdater.installUpdate()
        } else if (installsItself) {
            appUpdater.downloadUpdate()
        } else {
            WebContent.openWebAddress(downloadPage, updateDialog.contentItem)
            close()
        }
    }

    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 40 : 380, 420)
    // A short window scrolls the card's body under its header.
    height: Math.min(implicitHeight, parent ? parent.height - 36 : implicitHeight)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    z: 1200

    background: DialogCard {}

    Connections {
        target: appUpdater
        function onOperationFailed(errorKey) {
            updateDialog.failureKey = errorKey
            updateDialog.open()
        }
        // A package this system cannot start: installed from the download
        // page instead, as a release without a digest is. Without a browser
        // the window offers the page to copy, as the Download button does;
        // the dialog may be closed by now, so the notice goes over the item
        // it belongs to.
        function onDownloadPageRequested() {
            updateDialog.failureKey = ""
            WebContent.openWebAddress(updateDialog.downloadPage, updateDialog.parent)
            updateDialog.close()
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        DialogHeader {
            Layout.fillWidth: true
            title: updateDialog.downloading ? Translations.t("update_downloading")
                   : updateDialog.installing ? Translations.t("update_installing")
                   : updateDialog.ready ? Translations.t("update_ready")
                   : Translations.t("update_available_title")
            titleObjectName: "updateTitle"
            maximumLineCount: 2
            onCloseRequested: updateDialog.close()
        }

        Flickable {
            id: updateBody
            objectName: "updateBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: contentHeight
            clip: true
            contentWidth: width
            contentHeight: updateColumn.implicitHeight + 36
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: AppScrollBar { objectName: "updateScrollBar" }

            ColumnLayout {
                id: updateColumn
                x: 20
                y: 18
                width: updateBody.width - 40
                spacing: 16

                Text {
                    objectName: "updateMessage"
                    Layout.fillWidth: true
                    text: updateDialog.downloading ? Translations.t("update_download_background")
                          : updateDialog.installing ? Translations.t("update_installing_message")
                          : updateDialog.ready ? Translations.t("update_install_started")
                          : Translations.t("update_available_message").arg(versionChecker.latestVersion)
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.bodyFontSize
                    lineHeight: 1.25
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.WordWrap
                }

                Text {
                    objectName: "updateNotice"
                    Layout.fillWidth: true
                    visible: updateDialog.offering
                    text: Translations.t("update_install_notice")
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.metaFontSize
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.WordWrap
                }

                ProgressBar {
                    objectName: "updateProgressBar"
                    Layout.fillWidth: true
                    visible: updateDialog.downloading || updateDialog.installing
                    from: 0
                    to: 1
                    value: Math.max(0, appUpdater.progress)
                    indeterminate: updateDialog.installing || appUpdater.progress < 0
                    // The style's bar, in the theme's colours.
                    palette.dark: Theme.accentColor
                    palette.midlight: Theme.dividerColor
                }

                Text {
                    objectName: "updatePercentage"
                    Layout.fillWidth: true
                    visible: updateDialog.downloading && updateDialog.progressPercent >= 0
                    text: updateDialog.progressPercent + "%"
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.metaFontSize
                    horizontalAlignment: Text.AlignHCenter
                }

                Text {
                    objectName: "updateFailure"
                    Layout.fillWidth: true
                    visible: updateDialog.failureKey !== ""
                    text: updateDialog.failureKey !== "" ? Translations.t(updateDialog.failureKey) : ""
                    textFormat: Text.PlainText
                    color: Theme.dangerColor
                    font.pixelSize: Theme.bodyFontSize
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.WordWrap
                }

                Text {
                    objectName: "updateUnavailable"
                    Layout.fillWidth: true
                    visible: updateDialog.offering && versionChecker.downloadUrl === ""
                    text: Translations.t("update_unavailable")
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.bodyFontSize
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.WordWrap
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    OutlineButton {
                        id: laterButton
                        objectName: "laterButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 44
                        text: updateDialog.offering ? Translations.t("update_later")
                                                    : Translations.t("update_hide")
                        onClicked: updateDialog.close()
                    }

                    AccentButton {
                        objectName: "proceedButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 44
                        visible: !updateDialog.installing
                        enabled: updateDialog.downloading || updateDialog.ready
                                 || (!versionChecker.isChecking && versionChecker.metadataFetchSucceeded
                                     && versionChecker.updateAvailable
                                     && (updateDialog.installsItself
                                         ? versionChecker.downloadUrl !== ""
                                         : WebContent.isWebAddress(updateDialog.downloadPage)))
                        text: updateDialog.downloading ? Translations.t("cancel")
                              : updateDialog.ready ? Translations.t("update_install")
                              : Translations.t("update_download")
                        onClicked: updateDialog.proceed()
                    }
                }
            }
        }
    }
}
