import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The rewards page: the account's invite code with a copy action, the
// reward-points balance, and one offer: a unit of the first plan the
// account may buy, redeemed with points through a balance order in the
// checkout drawer. Points are the account balance; a plan costs its unit
// price in points.
Item {
    id: rewardPage

    property bool active: false
    property bool rewardPageReady: false
    property int catalogRevision: 0
    readonly property int purchaseEligibilityRevision: store.purchaseEligibilityRevision
    property bool inviteCopied: false
    property bool redeemBalanceInsufficient: false
    property bool redeemBalanceUnavailable: false
    property bool redeemCheckoutInProgress: false
    property bool manualRefreshInProgress: false
    property bool userInfoRequested: false
    property string redeemDrawerErrorMessage: ""
    readonly property string inviteCode: auth.userReferCode
    readonly property real rewardPointsValue: auth.userBalance
    readonly property var rewardStorePlan: {
        catalogRevision
        purchaseEligibilityRevision
        const plans = store.purchasablePlans()
        return plans.length > 0 ? plans[0] : ({})
    }
    readonly property bool rewardStorePlanReady: numberOr(rewardStorePlan.id, 0) > 0
    readonly property real rewardStorePlanCost: numberOr(rewardStorePlan.unit_price, 0)
    readonly property string unavailablePlanText: !store.hasStoreData ? Translations.t("loading")
        : !store.hasPurchaseEligibility ? Translations.t("store_plan_verification_required")
        : Translations.t("store_plan_unavailable")
    property var redeemPlanSnapshot: ({})
    property string redeemPlanSignature: ""
    readonly property real redeemPlanCost: numberOr(redeemPlanSnapshot.unit_price, 0)
    readonly property bool redeemPlanValid: {
        catalogRevision
        purchaseEligibilityRevision
        const id = numberOr(redeemPlanSnapshot.id, 0)
        return auth.isLoggedIn && id > 0 && store.canPurchasePlan(id) && store.supportsPlanQuantity(id, 1)
                && catalogPlanSignature(id) === redeemPlanSignature
    }
    readonly property var redeemOptions: {
        if (!auth.isLoggedIn)
            return [{ label: Translations.t("points_placeholder"), cost: Translations.t("points_placeholder") }]
        if (!rewardStorePlanReady)
            return [{ label: unavailablePlanText, cost: unavailablePlanText }]
        return [{ label: planOptionTitle(1, rewardStorePlan.unit_time, Translations.currentLanguage),
                  cost: formatPointCost(rewardStorePlan.unit_price) }]
    }

    readonly property int sectionSpacing: 16
    readonly property int rowRadius: Theme.menuItemRadius
    readonly property int rowHeight: 56
    readonly property int controlHeight: 48
    readonly property int sectionTitleSize: Theme.emphasisFontSize
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize

    signal loginRequested()
    signal openStoreRequested()

    // A value as a number, or the fallback when it is missing or not one.
    function numberOr(value, fallback) {
        const number = Number(value)
        return (value === undefined || value === null || !isFinite(number)) ? fallback : number
    }

    function isChineseLanguageCode(language) {
        const code = language ? String(language)
                   : (Translations.currentLanguage ? String(Translations.currentLanguage) : "")
        return code.toLowerCase().startsWith("zh")
    }

    function planDurationLabel(rawUnitTime, language) {
        const raw = (rawUnitTime === undefined || rawUnitTime === null) ? "" : String(rawUnitTime).trim()
        if (raw === "")
            return ""
        const unit = raw.toLowerCase()
        const chinese = isChineseLanguageCode(language)
        const units = [[["month", "月"], "月", "mo"], [["year", "年"], "年", "yr"],
                       [["week", "周"], "周", "wk"], [["day", "日", "天"], "天", "day"]]
        for (const [words, chineseLabel, englishLabel] of units) {
            if (words.some(word => unit.indexOf(word) >= 0))
                return chinese ? chineseLabel : englishLabel
        }
        return raw
    }

    function planQuantityLabel(quantity, rawUnitTime, language) {
        const label = planDurationLabel(rawUnitTime, language)
        return isChineseLanguageCode(language) ? quantity + label : quantity + " " + label
    }

    function planOptionTitle(quantity, rawUnitTime, language) {
        const unit = (rawUnitTime === undefined || rawUnitTime === null) ? "" : String(rawUnitTime).toLowerCase()
        if ((unit.indexOf("month") >= 0 || unit.indexOf("月") >= 0) && quantity === 1)
            return Translations.t("plan_month_card")
        return planQuantityLabel(quantity, rawUnitTime, language)
    }

    function formatStoreNumber(value) {
        return redeemCheckoutDrawer.formatStoreNumber(value)
    }

    function formatPointCost(value) {
        return redeemCheckoutDrawer.pointsLabel(value)
    }

    // The plan as it was when the drawer opened: any later change of what
    // the points would buy makes the redemption invalid.
    function catalogPlanSignature(planId) {
        const count = store.subscriptionNames.length
        for (let i = 0; i < count; ++i) {
            const plan = store.getSubscription(i)
            if (Number(plan.id) !== planId)
                continue
            return JSON.stringify(["id", "name", "unit_price", "unit_time", "quantities", "discount",
                                   "traffic", "device_limit", "reset_cycle"].map(
                                      key => plan[key] === undefined ? null : plan[key]))
        }
        return ""
    }

    function validateRedeemSelection() {
        if (redeemCheckoutInProgress || numberOr(redeemPlanSnapshot.id, 0) <= 0 || redeemPlanValid)
            return
        const drawerWasOpen = redeemCheckoutDrawer.visible
        redeemCheckoutDrawer.close()
        redeemPlanSnapshot = ({})
        redeemPlanSignature = ""
        if (drawerWasOpen && active)
            showRedeemFlash(false, Translations.t("reward_redeem_failed_title"),
                            Translations.t(store.hasPurchaseEligibility ? "store_plan_unavailable"
                                                                        : "store_plan_verification_required"))
    }

    function refreshRewardStorePlan(force) {
        if (!auth.isLoggedIn)
            return
        if (force === true)
            store.refreshStoreData()
        else
            store.ensureStoreData()
    }

    function ensureRewardDataLoaded() {
        if (!auth.isLoggedIn)
            return
        if (!store.hasPurchaseEligibility)
            subscribeHandler.ensureNodesLoaded()
        // The account record once per sign-in.
        if (!userInfoRequested) {
            userInfoRequested = true
            auth.refreshUserInfo()
        }
        refreshRewardStorePlan(false)
    }

    function manualRefreshRewards() {
        if (!auth.isLoggedIn || manualRefreshInProgress)
            return
        manualRefreshInProgress = true
        userInfoRequested = true
        Qt.callLater(function() {
            // Ended in between (an answer, a sign-in or sign-out): nothing to ask.
            if (!rewardPage.manualRefreshInProgress)
                return
            auth.refreshUserInfo()
            subscribeHandler.fetchNodes()
            rewardPage.refreshRewardStorePlan(true)
        })
    }

    function showRedeemFlash(success, title, message) {
        if (success)
            redeemFlash.showSuccess(title, message)
        else
            redeemFlash.showError(title, message)
    }

    function copyInviteCode() {
        if (inviteCode === "")
            return
        clipboardProxy.text = inviteCode
        clipboardProxy.forceActiveFocus()
        clipboardProxy.selectAll()
        clipboardProxy.copy()
        inviteCopied = true
        copiedResetTimer.restart()
    }

    function _refuseRedeem(textKey) {
        showRedeemFlash(false, Translations.t("reward_redeem_failed_title"), Translations.t(textKey))
    }

    function redeemSelectedPlan() {
        if (redeemCheckoutInProgress || redeemCheckoutDrawer.visible)
            return
        if (!auth.isLoggedIn) {
            loginRequested()
            return
        }
        if (!rewardStorePlanReady) {
            refreshRewardStorePlan(false)
            if (!store.hasPurchaseEligibility)
                subscribeHandler.ensureNodesLoaded()
            showRedeemFlash(false, Translations.t("reward_redeem_failed_title"), unavailablePlanText)
            return
        }
        const plan = rewardStorePlan
        const planId = numberOr(plan.id, 0)
        if (!store.canPurchasePlan(planId) || !store.supportsPlanQuantity(planId, 1)) {
            _refuseRedeem("store_plan_unavailable")
            return
        }
        if (rewardPointsValue < rewardStorePlanCost) {
            redeemBalanceInsufficient = true
            _refuseRedeem("balance_insufficient")
            redeemBalanceResetTimer.restart()
            return
        }
        if (!store.hasBalancePaymentMethod) {
            redeemBalanceUnavailable = true
            _refuseRedeem("balance_payment_unavailable")
            redeemBalanceResetTimer.restart()
            return
        }
        redeemDrawerErrorMessage = ""
        redeemPlanSnapshot = plan
        redeemPlanSignature = catalogPlanSignature(planId)
        redeemCheckoutDrawer.open()
    }

    function submitRedeem() {
        if (!active || redeemCheckoutInProgress)
            return
        if (!redeemPlanValid || rewardPointsValue < redeemPlanCost || !store.hasBalancePaymentMethod) {
            validateRedeemSelection()
            return
        }
        const planId = numberOr(redeemPlanSnapshot.id, 0)
        redeemCheckoutInProgress = true
        if (!store.createBalanceOrder(planId, 1))
            redeemCheckoutInProgress = false
    }

    onActiveChanged: {
        if (active)
            ensureRewardDataLoaded()
        else
            redeemCheckoutDrawer.close()
    }

    onPurchaseEligibilityRevisionChanged: {
        if (rewardPageReady)
            validateRedeemSelection()
    }

    Component.onCompleted: {
        rewardPageReady = true
        if (active)
            ensureRewardDataLoaded()
    }

    Connections {
        target: auth
        function onLoginSucceeded() {
            rewardPage.manualRefreshInProgress = false
            rewardPage.userInfoRequested = false
            if (rewardPage.active)
                rewardPage.ensureRewardDataLoaded()
        }
        function onSessionRestored() {
            rewardPage.manualRefreshInProgress = false
            rewardPage.userInfoRequested = false
            if (rewardPage.active)
                rewardPage.ensureRewardDataLoaded()
        }
        function onIsLoggedInChanged() {
            if (auth.isLoggedIn)
                return
            redeemCheckoutDrawer.close()
            rewardPage.redeemPlanSnapshot = ({})
            rewardPage.redeemPlanSignature = ""
            rewardPage.redeemCheckoutInProgress = false
            rewardPage.manualRefreshInProgress = false
            rewardPage.userInfoRequested = false
        }
    }

    Connections {
        target: store

        function onSubscriptionsChanged() {
            rewardPage.catalogRevision += 1
            rewardPage.manualRefreshInProgress = false
            rewardPage.validateRedeemSelection()
        }

        function onPaymentMethodsChanged() {
            rewardPage.manualRefreshInProgress = false
        }

        function onOrderCreated(orderNo) {
            // Orders of the store page arrive here too.
            if (rewardPage.redeemCheckoutInProgress)
                store.checkoutOrder(orderNo)
        }

        function onBalanceCheckoutCompleted(orderNo) {
            if (!rewardPage.redeemCheckoutInProgress)
                return
            rewardPage.redeemCheckoutInProgress = false
            rewardPage.redeemDrawerErrorMessage = ""
            redeemCheckoutDrawer.close()
            rewardPage.showRedeemFlash(true, Translations.t("reward_redeem_success_title"),
                                       Translations.t("reward_redeem_success_message"))
            auth.refreshUserInfo()
            subscribeHandler.fetchNodes()
        }

        // The balance did not settle the order: the panel wants it paid some
        // other way. Points redeem nothing here, so the redemption ends.
        function onCheckoutReady(checkoutUrl, checkoutType, payUrl, qrCode, urlScheme) {
            if (!rewardPage.redeemCheckoutInProgress)
                return
            rewardPage.redeemCheckoutInProgress = false
            const text = Translations.t("balance_payment_unavailable")
            rewardPage.redeemDrawerErrorMessage = text
            rewardPage.showRedeemFlash(false, Translations.t("reward_redeem_failed_title"), text)
        }

        function onOperationFailed(error) {
            rewardPage.manualRefreshInProgress = false
            const key = Translations.errorKey(error)
            if (key === "error_timeout" || key === "error_connection") {
                rewardPage.redeemCheckoutInProgress = false
                rewardPage.redeemDrawerErrorMessage = ""
                redeemCheckoutDrawer.close()
                if (rewardPage.active)
                    rewardPage.showRedeemFlash(false, Translations.t("error_connection_restart_title"),
                                               Translations.t("error_connection_restart_message"))
                return
            }
            if (!rewardPage.redeemCheckoutInProgress && !redeemCheckoutDrawer.visible)
                return
            if (key === "error_auth_expired") {
                rewardPage.redeemCheckoutInProgress = false
                rewardPage.redeemDrawerErrorMessage = ""
                redeemCheckoutDrawer.close()
                rewardPage.showRedeemFlash(false, Translations.t("error_auth_expired_title"),
                                           Translations.t("error_auth_expired"))
                return
            }
            rewardPage.redeemCheckoutInProgress = false
            const text = Translations.translateError(error)
            rewardPage.redeemDrawerErrorMessage = text
            rewardPage.showRedeemFlash(false, Translations.t("reward_redeem_failed_title"), text)
        }
    }

    Timer {
        id: copiedResetTimer
        objectName: "copiedResetTimer"
        interval: 1600
        repeat: false
        onTriggered: rewardPage.inviteCopied = false
    }

    Timer {
        id: redeemBalanceResetTimer
        objectName: "redeemBalanceResetTimer"
        interval: 1600
        repeat: false
        onTriggered: {
            rewardPage.redeemBalanceInsufficient = false
            rewardPage.redeemBalanceUnavailable = false
        }
    }

    // Copies through the system clipboard: the code is selected here and
    // copied. Transparent rather than hidden, so that it can take the focus.
    TextEdit {
        id: clipboardProxy
        objectName: "clipboardProxy"
        width: 1
        height: 1
        opacity: 0
        readOnly: true
        textFormat: TextEdit.PlainText
    }

    Item {
        id: rewardScrollHost
        objectName: "rewardScrollHost"
        anchors.fill: parent
        clip: true

        Flickable {
            id: rewardScroll
            objectName: "rewardScroll"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: rewardContent.implicitHeight
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.DragOverBounds

            ScrollBar.vertical: rewardScrollBar

            ColumnLayout {
                id: rewardContent
                objectName: "rewardContent"
                width: rewardScroll.width
                spacing: rewardPage.sectionSpacing

                ColumnLayout {
                    objectName: "inviteSection"
                    Layout.fillWidth: true
                    spacing: 12

                    SectionTitle {
                        objectName: "inviteTitle"
                        text: Translations.t(auth.isLoggedIn ? "my_invite_code" : "please_login")
                    }

                    Rectangle {
                        objectName: "invitePanel"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 88
                        radius: rewardPage.rowRadius
                        color: Theme.hoverBackgroundColor

                        Text {
                            objectName: "inviteCodeText"
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, parent.width - 32)
                            visible: auth.isLoggedIn
                            text: rewardPage.inviteCode !== "" ? rewardPage.inviteCode
                                                               : Translations.t("invite_code_missing")
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WrapAnywhere
                            color: rewardPage.inviteCode !== "" ? Theme.textColor : Theme.mutedTextColor
                            font.pixelSize: rewardPage.inviteCode !== "" ? 26 : rewardPage.bodySize
                            font.weight: rewardPage.inviteCode !== "" ? Theme.strongFontWeight
                                                                      : Theme.bodyFontWeight
                        }

                        Text {
                            objectName: "inviteLoginHint"
                            anchors.centerIn: parent
                            width: parent.width - 32
                            visible: !auth.isLoggedIn
                            text: Translations.t("reward_login_hint")
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            color: Theme.mutedTextColor
                            font.pixelSize: rewardPage.metaSize
                        }
                    }

                    RewardActionButton {
                        id: inviteActionButton
                        objectName: "inviteActionButton"
                        enabled: !auth.isLoggedIn || rewardPage.inviteCode !== ""
                        text: rewardPage.inviteCopied ? Translations.t("copied")
                              : Translations.t(auth.isLoggedIn ? "share_invite_now" : "login_now")
                        markedColor: rewardPage.inviteCopied ? Theme.successColor : "transparent"
                        onClicked: {
                            if (auth.isLoggedIn)
                                rewardPage.copyInviteCode()
                            else
                                rewardPage.loginRequested()
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.dividerColor
                }

                ColumnLayout {
                    objectName: "pointsSection"
                    Layout.fillWidth: true
                    spacing: 12

                    SectionTitle {
                        text: Translations.t("reward_points")
                    }

                    Text {
                        objectName: "pointsBalanceText"
                        Layout.fillWidth: true
                        text: auth.isLoggedIn ? rewardPage.rewardPointsValue.toFixed(2)
                                              : Translations.t("reward_points_login_hint")
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        color: auth.isLoggedIn ? Theme.textColor : Theme.mutedTextColor
                        font.pixelSize: auth.isLoggedIn ? 26 : rewardPage.bodySize
                        font.weight: auth.isLoggedIn ? Theme.strongFontWeight : Theme.bodyFontWeight
                    }

                    // A positioner, not a layout: this Qt's layouts keep a
                    // delegate that the repeater deleted while the page was
                    // hidden, and the next resize reads it.
                    Column {
                        id: redeemOptionList
                        objectName: "redeemOptionList"
                        Layout.fillWidth: true
                        spacing: 4

                        Repeater {
                            model: rewardPage.redeemOptions

                            Rectangle {
                                id: optionButton
                                objectName: "optionButton"

                                required property int index
                                required property var modelData
                                readonly property bool optionSelected: true

                                width: redeemOptionList.width
                                height: rewardPage.rowHeight
                                radius: rewardPage.rowRadius
                                color: Theme.activeBackgroundColor

                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 12
                                    anchors.rightMargin: 16
                                    spacing: 14

                                    Rectangle {
                                        Layout.alignment: Qt.AlignVCenter
                                        Layout.preferredWidth: 20
                                        Layout.preferredHeight: 20
                                        radius: 10
                                        color: "transparent"
                                        border.width: 2
                                        border.color: optionButton.optionSelected ? Theme.accentColor
                                                                                  : Theme.controlOutlineColor

                                        Rectangle {
                                            anchors.centerIn: parent
                                            width: 10
                                            height: 10
                                            radius: 5
                                            visible: optionButton.optionSelected
                                            color: Theme.accentColor
                                        }
                                    }

                                    Text {
                                        objectName: "optionLabel"
                                        Layout.fillWidth: true
                                        Layout.alignment: Qt.AlignVCenter
                                        text: optionButton.modelData.label
                                        textFormat: Text.PlainText
                                        verticalAlignment: Text.AlignVCenter
                                        elide: Text.ElideRight
                                        color: Theme.accentColor
                                        font.pixelSize: rewardPage.bodySize
                                        font.weight: Theme.emphasisFontWeight
                                    }

                                    Text {
                                        objectName: "optionCost"
                                        Layout.alignment: Qt.AlignVCenter
                                        Layout.maximumWidth: optionButton.width / 2
                                        text: optionButton.modelData.cost
                                        textFormat: Text.PlainText
                                        verticalAlignment: Text.AlignVCenter
                                        elide: Text.ElideRight
                                        color: Theme.accentColor
                                        font.pixelSize: rewardPage.bodySize
                                    }
                                }
                            }
                        }
                    }

                    RewardActionButton {
                        id: redeemButton
                        objectName: "redeemButton"
                        Layout.topMargin: 4
                        enabled: !auth.isLoggedIn || rewardPage.rewardStorePlanReady
                        text: rewardPage.redeemBalanceUnavailable ? Translations.t("balance_payment_unavailable")
                              : rewardPage.redeemBalanceInsufficient ? Translations.t("balance_insufficient")
                              : Translations.t("redeem")
                        markedColor: (rewardPage.redeemBalanceInsufficient || rewardPage.redeemBalanceUnavailable)
                                     ? Theme.dangerColor : "transparent"
                        onClicked: rewardPage.redeemSelectedPlan()
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.dividerColor
                }

                ColumnLayout {
                    objectName: "helpSection"
                    Layout.fillWidth: true
                    spacing: 10

                    SectionTitle {
                        text: Translations.t("invite_rewards_title")
                    }

                    Text {
                        objectName: "inviteRewardsBody"
                        Layout.fillWidth: true
                        Layout.leftMargin: 4
                        Layout.rightMargin: 4
                        text: Translations.t("invite_rewards_body")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        lineHeight: 1.4
                        color: Theme.mutedTextColor
                        font.pixelSize: rewardPage.bodySize
                    }

                    Rectangle {
                        objectName: "inviteExampleCard"
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        Layout.preferredHeight: 76
                        radius: rewardPage.rowRadius
                        color: Theme.hoverBackgroundColor

                        Row {
                            id: exampleRow
                            readonly property int colWidth: 96
                            anchors.centerIn: parent
                            spacing: 36

                            RewardExampleFigure {
                                width: exampleRow.colWidth
                                caption: Translations.t("invite_rewards_example_friend")
                                figure: "100"
                                figureColor: Theme.textColor
                            }

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "→"
                                textFormat: Text.PlainText
                                color: Theme.mutedTextColor
                                font.pixelSize: 22
                            }

                            RewardExampleFigure {
                                width: exampleRow.colWidth
                                caption: Translations.t("invite_rewards_example_you")
                                figure: "15"
                                figureColor: Theme.accentColor
                            }
                        }
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 8
                }
            }
        }

        PullToRefresh {
            id: rewardPullToRefresh
            objectName: "rewardPullToRefresh"
            targetFlickable: rewardScroll
            enabled: rewardPage.active && auth.isLoggedIn && !redeemCheckoutDrawer.opened
                     && !rewardPage.redeemCheckoutInProgress
            refreshing: rewardPage.manualRefreshInProgress && (store.isLoading || auth.isLoading)
            onRefreshRequested: rewardPage.manualRefreshRewards()
        }
    }

    // In the content panel's margin beside the page, not over its cards.
    AppScrollBar {
        id: rewardScrollBar
        objectName: "rewardScrollBar"
        anchors.top: rewardScrollHost.top
        anchors.bottom: rewardScrollHost.bottom
        anchors.left: rewardScrollHost.right
        anchors.leftMargin: 1
    }

    PageLoadingOverlay {
        objectName: "rewardLoadingOverlay"
        active: rewardPage.manualRefreshInProgress
    }

    FlashMessage {
        id: redeemFlash
        objectName: "redeemFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        z: 80
    }

    PlanCheckoutDrawer {
        id: redeemCheckoutDrawer
        objectName: "redeemCheckoutDrawer"
        pointsMode: true
        planTitle: rewardPage.numberOr(rewardPage.redeemPlanSnapshot.id, 0) > 0
                   ? (rewardPage.redeemPlanSnapshot.name !== undefined ? String(rewardPage.redeemPlanSnapshot.name) : "")
                     + " · " + rewardPage.planOptionTitle(1, rewardPage.redeemPlanSnapshot.unit_time,
                                                           Translations.currentLanguage)
                   : Translations.t("loading")
        planSubtitle: rewardPage.numberOr(rewardPage.redeemPlanSnapshot.id, 0) > 0
                      ? rewardPage.formatPointCost(rewardPage.redeemPlanCost) : Translations.t("loading")
        actionInProgress: rewardPage.redeemCheckoutInProgress
        errorMessage: rewardPage.redeemDrawerErrorMessage
        pointsBalance: rewardPage.rewardPointsValue
        pointsCost: rewardPage.redeemPlanCost
        canSubmit: rewardPage.redeemPlanValid && rewardPage.rewardPointsValue >= rewardPage.redeemPlanCost
                   && store.hasBalancePaymentMethod
        actionText: Translations.t("redeem")
        disabledReason: !store.hasBalancePaymentMethod ? Translations.t("balance_payment_unavailable")
                        : rewardPage.rewardPointsValue < rewardPage.redeemPlanCost
                          ? Translations.t("balance_insufficient")
                        : !rewardPage.redeemPlanValid ? Translations.t("store_plan_unavailable") : ""
        host: rewardPage
        interactiveEnabled: rewardPage.active

        onOpened: rewardPage.redeemDrawerErrorMessage = ""
        onErrorClearRequested: rewardPage.redeemDrawerErrorMessage = ""
        onSubmitRequested: rewardPage.submitRedeem()
    }
}
