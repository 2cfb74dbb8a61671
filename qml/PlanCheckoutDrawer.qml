import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T

// The confirmation sheet that slides up before money or points are spent.
// The purchase layout lists the store's payment methods with a coupon field
// and the price breakdown; the points layout shows the points balance, the
// cost and what remains. The host binds every value and acts on the signals;
// the drawer keeps no order state of its own.
Drawer {
    id: checkoutDrawer
    // Bound here as well: a pop-up made before a change of theme keeps the
    // window's old shade otherwise.
    palette.shadow: Theme.modalShadeColor

    property bool pointsMode: false
    property bool couponEnabled: true
    property string planTitle: Translations.t("purchase")
    property string planSubtitle: ""
    property int selectedPaymentIndex: -1
    property bool previewLoading: false
    property bool actionInProgress: false
    property string errorMessage: ""
    property string currencySymbol: "¥"
    property real displayedOriginalPrice: 0
    property real displayedDiscount: 0
    property real displayedAmount: 0
    property bool hasBreakdownRows: false
    property real pointsBalance: 0
    property real pointsCost: 0
    property bool canSubmit: false
    property bool interactiveEnabled: true
    property string actionText: Translations.t("purchase")
    property string processingText: Translations.t("processing")
    // Why the submit button is disabled, said under it; empty says nothing.
    property string disabledReason: ""
    // What the payment method adds to the price (currency units); above 0 a
    // line names it, so that a total that grows with the method explains
    // itself.
    property real displayedFee: 0
    // The page the drawer belongs to. The toolkit lays a drawer on the
    // window's popup layer, so it would otherwise take the window's size and
    // could rise over what lies above the page.
    property Item host: null
    readonly property Item sizeHost: host ? host : parent

    readonly property int rowRadius: Theme.menuItemRadius
    readonly property int rowHeight: 64
    readonly property int controlHeight: 44
    readonly property int sectionTitleSize: Theme.emphasisFontSize
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize

    signal paymentSelected(int index)
    signal couponApplyRequested(string coupon)
    signal errorClearRequested()
    signal submitRequested()

    edge: Qt.BottomEdge
    modal: true
    // Only the host opens it: no swipe from the window's edge.
    dragMargin: 0
    // A drag inside the details scrolls them rather than moving the sheet.
    interactive: interactiveEnabled && opened && !checkoutScroll.dragging
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // The style gives each edge its own padding; all four are ours.
    leftPadding: 16
    rightPadding: 16
    topPadding: 16
    bottomPadding: 16
    width: sizeHost ? sizeHost.width : 0
    height: {
        const natural = checkoutLayout.implicitHeight + topPadding + bottomPadding
        return sizeHost ? Math.min(sizeHost.height * 0.95, natural) : natural
    }

    // The toolkit fits a drawer's shade to the item it belongs to (the
    // page), which would leave the window's margins bright beside the
    // sheet; the shade covers the whole window, as every other modal's does.
    T.Overlay.modal: Item {
        id: shadeFrame

        Rectangle {
            objectName: "checkoutDrawerShade"
            x: -shadeFrame.x
            y: -shadeFrame.y
            width: shadeFrame.parent ? shadeFrame.parent.width : shadeFrame.width
            height: shadeFrame.parent ? shadeFrame.parent.height : shadeFrame.height
            color: Qt.rgba(checkoutDrawer.palette.shadow.r, checkoutDrawer.palette.shadow.g,
                           checkoutDrawer.palette.shadow.b, 0.5)
        }
    }

    onAboutToShow: {
        checkoutScroll.contentY = 0
        // Over the host, also when it does not start at the window's left.
        if (host && parent)
            x = host.mapToItem(parent, 0, 0).x
    }

    function resetCoupon() {
        couponField.text = ""
    }

    function formatStoreNumber(value) {
        let number = Number(value)
        if (value === undefined || value === null || value === "" || value === false
                || !isFinite(number))
            number = 0
        const text = Math.abs(number - Math.round(number)) < 0.001 ? number.toFixed(0)
                                                                  : number.toFixed(2)
        // A value just below zero rounds to a bare "-0".
        return /^-0(\.0+)?$/.test(text) ? text.slice(1) : text
    }

    function pointsLabel(value) {
        return formatStoreNumber(value) + " " + Translations.t("points_unit")
    }

    function priceLabel(value) {
        const number = Number(value)
        return currencySymbol + (isFinite(number) ? number : 0).toFixed(2)
    }

    function rowBackground(isActive, isHovered, isDown) {
        if (isActive)
            return Theme.activeBackgroundColor
        if (isDown || isHovered)
            return Theme.hoverBackgroundColor
        return "transparent"
    }

    function paymentMethodAt(index) {
        return index >= 0 ? store.getPaymentMethod(index) : ({})
    }

    function paymentKey(paymentMethod) {
        const method = paymentMethod ? paymentMethod : ({})
        const platform = (method.platform === undefined || method.platform === null)
                ? "" : String(method.platform).toLowerCase()
        const rawName = method.name
        const name = (rawName === undefined || rawName === null) ? ""
                   : (typeof rawName === "string" ? rawName : JSON.stringify(rawName)).toLowerCase()
        const mentions = (text, words) => words.some(word => text.indexOf(word) >= 0)
        if (mentions(platform, ["wechat", "wxpay", "weixin"])
                || mentions(name, ["wechat", "wxpay", "weixin", "微信"]))
            return "wechat"
        if (mentions(platform, ["alipay"]) || mentions(name, ["alipay", "支付宝"]))
            return "alipay"
        return "default"
    }

    function paymentTitle(paymentMethod, index) {
        const key = paymentKey(paymentMethod)
        const chinese = Translations.isChineseLanguage()
        if (key === "wechat")
            return chinese ? "微信支付" : "WeChat Pay"
        if (key === "alipay")
            return chinese ? "支付宝" : "Alipay"
        const names = store.paymentMethodNames
        const name = index >= 0 && index < names.length ? names[index] : ""
        return name ? name : Translations.t("payment")
    }

    function paymentGlyph(paymentMethod) {
        const key = paymentKey(paymentMethod)
        const chinese = Translations.isChineseLanguage()
        if (key === "wechat")
            return chinese ? "微" : "W"
        if (key === "alipay")
            return chinese ? "支" : "A"
        return "¥"
    }

    // The raised surface and hairline of the window's dialogs, so that the
    // sheet's top edge stands out from the page in both themes.
    background: Item {
        objectName: "checkoutDrawerBackground"

        PartlyRoundedRectangle {
            anchors.fill: parent
            color: Theme.elevatedSurfaceColor
            radius: 22
            roundBottom: false
        }

        Item {
            anchors.fill: parent
            clip: true

            Rectangle {
                objectName: "checkoutDrawerOutline"
                width: parent.width
                height: parent.height + radius
                radius: 22
                color: "transparent"
                border.width: 1
                border.color: Theme.hairlineColor
            }
        }
    }

    contentItem: ColumnLayout {
        id: checkoutLayout
        objectName: "checkoutLayout"
        spacing: 14

        Rectangle {
            objectName: "checkoutHandle"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 44
            Layout.preferredHeight: 5
            radius: 3
            color: Theme.dividerColor
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "checkoutTitle"
                    Layout.fillWidth: true
                    text: checkoutDrawer.planTitle
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: checkoutDrawer.sectionTitleSize
                    font.weight: Theme.emphasisFontWeight
                    elide: Text.ElideRight
                }

                Text {
                    objectName: "checkoutSubtitle"
                    Layout.fillWidth: true
                    text: checkoutDrawer.planSubtitle
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: checkoutDrawer.bodySize
                    elide: Text.ElideRight
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.dividerColor
        }

        Flickable {
            id: checkoutScroll
            objectName: "checkoutScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: checkoutContent.implicitHeight
            clip: true
            contentWidth: width
            contentHeight: checkoutContent.implicitHeight
            flickableDirection: Flickable.VerticalFlick
            interactive: contentHeight > height

            ScrollBar.vertical: AppScrollBar {}

            ColumnLayout {
                id: checkoutContent
                objectName: "checkoutContent"
                width: checkoutScroll.width
                spacing: 14

                SectionTitle {
                    objectName: "paymentTitle"
                    visible: !checkoutDrawer.pointsMode
                    text: Translations.t("payment")
                }

                Column {
                    id: paymentList
                    objectName: "paymentList"
                    Layout.fillWidth: true
                    visible: !checkoutDrawer.pointsMode
                    spacing: 4

                    Repeater {
                        model: store.paymentMethodNames

                        Button {
                            id: paymentButton
                            objectName: "paymentButton-" + index

                            required property int index
                            readonly property var record: {
                                store.paymentMethodNames
                                return checkoutDrawer.paymentMethodAt(index)
                            }
                            readonly property bool selected: index === checkoutDrawer.selectedPaymentIndex
                            readonly property string logoUrl: record && record.icon_url
                                                              ? String(record.icon_url) : ""

                            width: paymentList.width
                            implicitHeight: checkoutDrawer.rowHeight
                            leftPadding: 12
                            rightPadding: 16
                            hoverEnabled: true

                            HoverHandler { cursorShape: Qt.PointingHandCursor }

                            background: Rectangle {
                                radius: checkoutDrawer.rowRadius
                                color: checkoutDrawer.rowBackground(paymentButton.selected,
                                                                    paymentButton.hovered,
                                                                    paymentButton.pressed)
                            }

                            contentItem: RowLayout {
                                spacing: 14

                                Item {
                                    Layout.preferredWidth: 36
                                    Layout.preferredHeight: 36
                                    Layout.alignment: Qt.AlignVCenter

                                    Image {
                                        id: paymentLogo
                                        objectName: "paymentLogo"
                                        anchors.fill: parent
                                        anchors.margins: 2
                                        fillMode: Image.PreserveAspectFit
                                        asynchronous: true
                                        cache: true
                                        source: paymentButton.logoUrl
                                        visible: paymentButton.logoUrl !== ""
                                                 && status === Image.Ready
                                    }

                                    Text {
                                        objectName: "paymentGlyph"
                                        anchors.centerIn: parent
                                        visible: !paymentLogo.visible
                                        text: checkoutDrawer.paymentGlyph(paymentButton.record)
                                        textFormat: Text.PlainText
                                        color: paymentButton.selected ? Theme.accentColor
                                                                      : Theme.mutedTextColor
                                        font.pixelSize: 18
                                        font.weight: Theme.emphasisFontWeight
                                    }
                                }

                                Text {
                                    objectName: "paymentName"
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignVCenter
                                    text: checkoutDrawer.paymentTitle(paymentButton.record,
                                                                      paymentButton.index)
                                    textFormat: Text.PlainText
                                    color: paymentButton.selected ? Theme.accentColor : Theme.textColor
                                    font.pixelSize: checkoutDrawer.bodySize
                                    font.weight: paymentButton.selected ? Theme.emphasisFontWeight
                                                                        : Theme.bodyFontWeight
                                    elide: Text.ElideRight
                                }

                                SelectionMark {
                                    objectName: "paymentCheck"
                                    Layout.alignment: Qt.AlignVCenter
                                    checked: paymentButton.selected
                                }
                            }

                            onClicked: checkoutDrawer.paymentSelected(index)
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    visible: !checkoutDrawer.pointsMode
                    color: Theme.dividerColor
                }

                Text {
                    objectName: "checkoutError"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: checkoutDrawer.errorMessage !== ""
                    text: checkoutDrawer.errorMessage
                    textFormat: Text.PlainText
                    color: Theme.dangerColor
                    font.pixelSize: checkoutDrawer.metaSize
                    wrapMode: Text.WordWrap
                }

                RowLayout {
                    objectName: "couponRow"
                    Layout.fillWidth: true
                    visible: !checkoutDrawer.pointsMode && checkoutDrawer.couponEnabled
                    spacing: 10

                    TextField {
                        id: couponField
                        objectName: "couponField"
                        Layout.fillWidth: true
                        Layout.preferredHeight: checkoutDrawer.controlHeight
                        placeholderText: Translations.t("enter_coupon")
                        placeholderTextColor: Theme.mutedTextColor
                        color: Theme.textColor
                        font.pixelSize: checkoutDrawer.bodySize
                        verticalAlignment: TextInput.AlignVCenter
                        leftPadding: 14
                        rightPadding: 14
                        selectByMouse: true
                        background: Rectangle {
                            radius: checkoutDrawer.rowRadius
                            color: couponField.activeFocus ? Theme.activeBackgroundColor
                                                           : Theme.hoverBackgroundColor
                            Behavior on color { ColorAnimation { duration: 120 } }
                        }
                        onTextEdited: checkoutDrawer.errorClearRequested()
                    }

                    Button {
                        id: applyCouponButton
                        objectName: "applyCouponButton"
                        // Wider only where a language's label needs it.
                        Layout.preferredWidth: Math.max(110, implicitContentWidth + 16)
                        Layout.preferredHeight: checkoutDrawer.controlHeight
                        leftPadding: 8
                        rightPadding: 8
                        text: Translations.t("apply_coupon")
                        enabled: checkoutDrawer.canSubmit && !checkoutDrawer.previewLoading
                                 && !checkoutDrawer.actionInProgress
                        hoverEnabled: enabled

                        HoverHandler {
                            cursorShape: applyCouponButton.enabled ? Qt.PointingHandCursor
                                                                   : Qt.ArrowCursor
                        }

                        background: Rectangle {
                            radius: checkoutDrawer.rowRadius
                            color: applyCouponButton.enabled
                                   ? checkoutDrawer.rowBackground(false, applyCouponButton.hovered,
                                                                  applyCouponButton.pressed)
                                   : "transparent"
                        }

                        contentItem: Text {
                            text: applyCouponButton.text
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: applyCouponButton.enabled ? Theme.accentColor : Theme.subtleTextColor
                            font.pixelSize: checkoutDrawer.bodySize
                            font.weight: Theme.emphasisFontWeight
                            elide: Text.ElideRight
                        }

                        onClicked: checkoutDrawer.couponApplyRequested(couponField.text.trim())
                    }
                }

                ColumnLayout {
                    objectName: "pointsBlock"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: checkoutDrawer.pointsMode
                    spacing: 6

                    Text {
                        Layout.fillWidth: true
                        text: Translations.t("reward_points")
                        textFormat: Text.PlainText
                        color: Theme.textColor
                        font.pixelSize: checkoutDrawer.sectionTitleSize
                        font.weight: Theme.emphasisFontWeight
                    }

                    CheckoutValueRow {
                        label: Translations.t("points_balance")
                        value: checkoutDrawer.pointsLabel(checkoutDrawer.pointsBalance)
                        valueObjectName: "pointsBalanceValue"
                        textSize: checkoutDrawer.metaSize
                    }

                    CheckoutValueRow {
                        label: Translations.t("points_required")
                        value: "-" + checkoutDrawer.pointsLabel(checkoutDrawer.pointsCost)
                        valueObjectName: "pointsCostValue"
                        valueColor: Theme.successColor
                        textSize: checkoutDrawer.metaSize
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        color: Theme.hairlineColor
                    }

                    CheckoutValueRow {
                        label: Translations.t("points_remaining")
                        value: checkoutDrawer.pointsLabel(Math.max(0, checkoutDrawer.pointsBalance
                                                                       - checkoutDrawer.pointsCost))
                        valueObjectName: "pointsRemainingValue"
                        textSize: checkoutDrawer.bodySize
                        valueSize: checkoutDrawer.sectionTitleSize
                        valueWeight: Theme.strongFontWeight
                        busy: checkoutDrawer.previewLoading
                    }
                }

                ColumnLayout {
                    objectName: "priceBlock"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: !checkoutDrawer.pointsMode
                    spacing: 4

                    CheckoutValueRow {
                        objectName: "subtotalRow"
                        visible: checkoutDrawer.hasBreakdownRows
                        label: Translations.t("checkout_subtotal")
                        value: checkoutDrawer.priceLabel(checkoutDrawer.displayedOriginalPrice)
                        valueObjectName: "subtotalValue"
                        textSize: checkoutDrawer.metaSize
                    }

                    CheckoutValueRow {
                        objectName: "discountRow"
                        visible: checkoutDrawer.displayedDiscount > 0
                        label: Translations.t("checkout_coupon_discount")
                        value: "-" + checkoutDrawer.priceLabel(checkoutDrawer.displayedDiscount)
                        valueObjectName: "discountValue"
                        valueColor: Theme.successColor
                        textSize: checkoutDrawer.metaSize
                    }

                    CheckoutValueRow {
                        objectName: "feeRow"
                        visible: checkoutDrawer.displayedFee > 0
                        label: Translations.t("checkout_payment_fee")
                        value: "+" + checkoutDrawer.priceLabel(checkoutDrawer.displayedFee)
                        valueObjectName: "feeValue"
                        textSize: checkoutDrawer.metaSize
                    }

                    Rectangle {
                        objectName: "breakdownHairline"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        visible: checkoutDrawer.hasBreakdownRows
                        color: Theme.hairlineColor
                    }

                    CheckoutValueRow {
                        label: Translations.t("total")
                        value: checkoutDrawer.priceLabel(checkoutDrawer.displayedAmount)
                        valueObjectName: "totalValue"
                        valueColor: checkoutDrawer.hasBreakdownRows ? Theme.successColor
                                                                    : Theme.textColor
                        textSize: checkoutDrawer.bodySize
                        valueSize: checkoutDrawer.sectionTitleSize
                        valueWeight: Theme.strongFontWeight
                        busy: checkoutDrawer.previewLoading
                    }
                }
            }
        }

        Button {
            id: submitButton
            objectName: "submitButton"
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.minimumHeight: 48
            Layout.preferredHeight: 48
            text: checkoutDrawer.actionInProgress ? checkoutDrawer.processingText
                                                  : checkoutDrawer.actionText
            enabled: checkoutDrawer.canSubmit && !checkoutDrawer.actionInProgress
            hoverEnabled: enabled

            HoverHandler {
                cursorShape: submitButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            }

            background: Rectangle {
                radius: checkoutDrawer.rowRadius
                color: !submitButton.enabled ? Theme.hoverBackgroundColor
                       : (submitButton.pressed || submitButton.hovered) ? Theme.accentStrongColor
                       : Theme.accentColor
                Behavior on color { ColorAnimation { duration: 120 } }
            }

            contentItem: Text {
                text: submitButton.text
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: !submitButton.enabled ? Theme.subtleTextColor
                       : Theme.darkMode ? "#0b1322" : "white"
                font.pixelSize: checkoutDrawer.sectionTitleSize
                font.weight: Theme.emphasisFontWeight
                elide: Text.ElideRight
            }

            onClicked: checkoutDrawer.submitRequested()
        }

        Text {
            objectName: "submitDisabledReason"
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            visible: !submitButton.enabled && !checkoutDrawer.actionInProgress
                     && checkoutDrawer.disabledReason !== ""
            text: checkoutDrawer.disabledReason
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: Theme.mutedTextColor
            font.pixelSize: checkoutDrawer.metaSize
            wrapMode: Text.WordWrap
        }
    }
}
