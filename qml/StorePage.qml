import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import "WebContent.js" as WebContent

// The store: the plan catalogue in presentation tabs, a price option or the
// traffic reset of the current plan, the no-refund confirmation, a server
// quote with an optional coupon, the order, and the payment page opened in
// the web browser while the page follows the order's status.
//
// The page keeps no catalogue of its own: every list is a binding over the
// store that is read again when a revision counter moves. The store's order
// calls block in nested event loops, so the page raises its in-progress flag
// before each call, captures what it sends, and acts on the store's signals
// only while its own flag is up.
Item {
    id: storePage

    // Catalogue and selection -------------------------------------------------

    property bool active: false
    property bool storePageReady: false
    property int catalogRevision: 0
    readonly property int planPresentationRevision: presentationAvailable()
                                                    ? subscriptionPresentation.revision : 0
    property int selectedCatalogPlanId: 0
    property string selectedCatalogGroupId: ""
    property int selectedCheckoutPlanId: 0
    property int selectedPlanQuantity: 0
    property int checkoutSelectionRevision: 0
    property string checkoutPlanSignature: ""
    readonly property int purchaseEligibilityRevision: store.purchaseEligibilityRevision
    readonly property var catalogPlans: {
        catalogRevision
        purchaseEligibilityRevision
        return store.purchasablePlans()
    }
    readonly property var catalogGroups: {
        planPresentationRevision
        return buildCatalogGroups(catalogPlans, Translations.currentLanguage,
                                  store.hasActivePaidSubscription)
    }
    readonly property var selectedCatalogGroup: {
        const found = catalogGroups.find(group => group.id === selectedCatalogGroupId)
        return found ? found : ({})
    }
    readonly property var selectedCatalogPlans: selectedCatalogGroup.plans
                                                ? selectedCatalogGroup.plans : []
    readonly property int selectedSubIndex: {
        catalogRevision
        return catalogIndexForId(selectedCheckoutPlanId)
    }
    readonly property var selectedSubscription: {
        catalogRevision
        return selectedSubIndex >= 0 ? store.getSubscription(selectedSubIndex) : ({})
    }
    readonly property var selectedPlanOptions: selectedSubIndex >= 0
                                               ? planOptionsFor(selectedSubscription,
                                                                Translations.currentLanguage)
                                               : []
    readonly property var selectedPlanOption: {
        const found = selectedPlanOptions.find(option => option.quantity === selectedPlanQuantity)
        return found ? found : ({})
    }
    readonly property var selectedCatalogItem: {
        if (selectedSubIndex < 0)
            return ({})
        const option = selectedPlanOption
        return {
            subscribe_id: selectedCheckoutPlanId,
            quantity: selectedPlanQuantity,
            original_price: option.original_price !== undefined ? option.original_price : 0,
            total_price: option.total_price !== undefined ? option.total_price : 0,
            label: option.label !== undefined ? option.label : ""
        }
    }
    readonly property var catalogPlanSections: selectedCatalogPlans.map(plan => ({
        plan: plan,
        label: localizedPlanName(plan.name),
        options: buildCatalogPlanOptions(plan, Translations.currentLanguage)
    }))
    readonly property var catalogPlanOptions: catalogPlanSections.reduce(
        (all, section) => all.concat(section.options), [])
    readonly property bool checkoutSelectionValid: {
        catalogRevision
        purchaseEligibilityRevision
        return validPlanSelection(selectedCheckoutPlanId, selectedPlanQuantity)
                && planSignature(selectedCheckoutPlanId) === checkoutPlanSignature
    }
    readonly property bool catalogHasRestrictedPlans: {
        catalogRevision
        purchaseEligibilityRevision
        store.subscriptionNames
        auth.isLoggedIn
        return hasRestrictedCatalogPlans()
    }
    property int selectedPaymentIndex: -1
    property bool resetTrafficMode: false
    property var currentUserSubscription: ({})
    property bool resetTrafficOptionVisible: false
    readonly property real currentResetTrafficPrice: {
        catalogRevision
        return resetTrafficPriceForCurrentSubscription(store.subscriptionNames.length,
                                                       currentUserSubscription.subscribe_id,
                                                       currentUserSubscription.replacement)
    }
    readonly property bool resetTrafficEligible: auth.isLoggedIn
                                                 && currentUserSubscription.can_reset_traffic === true
                                                 && currentResetTrafficPrice > 0
    readonly property bool canResetCurrentTraffic: resetTrafficOptionVisible && resetTrafficEligible
    property bool menuOpen: false
    // A synchronisation dropped the choice since the catalogue was last
    // announced: the store announces eligibility before the catalogue, and
    // the catalogue's arrival must not wipe the reason off the error line.
    property bool catalogCancelledChoice: false
    property bool pendingPageRefresh: false
    property bool manualRefreshInProgress: false
    readonly property string displayCurrencySymbol: (store.currencySymbol === ""
                                                     || store.currencySymbol === "$")
                                                    ? "¥" : store.currencySymbol
    // The rule does not look at `active`: a load that another page started
    // without store data also covers the window.
    readonly property bool showingPageLoading: !(paymentOverlayOpen || purchaseDrawer.opened
                                                 || previewLoading || purchaseInProgress
                                                 || couponApplyInProgress)
                                               && (manualRefreshInProgress
                                                   || (pendingPageRefresh && !store.hasStoreData)
                                                   || (store.isLoading && !store.hasStoreData))

    // Quote, order and payment -----------------------------------------------

    property bool hasOrderPreview: false
    property int checkoutPreviewRequestSerial: 0
    property int checkoutPreviewRevision: -1
    property int checkoutPreviewPaymentId: 0
    property string checkoutPreviewCoupon: ""
    property real checkoutPreviewPrice: 0
    property real checkoutPreviewAmount: 0
    property real checkoutPreviewDiscount: 0
    property real checkoutPreviewFee: 0
    readonly property bool checkoutPreviewValid: hasOrderPreview
                                                 && checkoutPreviewRevision === checkoutSelectionRevision
                                                 && checkoutPreviewPaymentId === paymentIdAt(selectedPaymentIndex)
                                                 && checkoutPreviewCoupon === appliedCoupon
    property bool previewLoading: false
    property bool purchaseInProgress: false
    property bool couponApplyInProgress: false
    property bool paymentOverlayOpen: false
    property int paymentPollAttempts: 0
    property string paymentOrderNo: ""
    property string paymentState: "idle"
    property string paymentStatusDetail: ""
    property string pendingCheckoutMode: ""
    property string appliedCoupon: ""
    property string drawerErrorMessage: ""
    // The payment page's address while no browser could open it: the
    // overlay offers it to copy and keeps following the order.
    property string paymentLinkToCopy: ""
    readonly property int paymentPollMaxAttempts: 100
    readonly property int paymentLinkCooldownDurationSeconds: 30
    property double paymentLinkCooldownEndsAtMs: 0
    property int paymentLinkCooldownSecondsRemaining: 0
    readonly property bool paymentLinkCooldownActive: paymentLinkCooldownSecondsRemaining > 0
    readonly property real selectedPlanPrice: displayedAmount
    readonly property real displayedAmount: resetTrafficMode ? currentResetTrafficPrice
                                            : checkoutPreviewValid ? checkoutPreviewAmount
                                            : displayPriceForPlanItem(selectedCatalogItem)
    readonly property real displayedOriginalPrice: resetTrafficMode ? currentResetTrafficPrice
                                                   : checkoutPreviewValid ? checkoutPreviewPrice
                                                   : originalPriceForPlanItem(selectedCatalogItem)
    readonly property real displayedDiscount: !resetTrafficMode && checkoutPreviewValid
                                              ? checkoutPreviewDiscount : 0
    readonly property bool hasBreakdownRows: !resetTrafficMode && displayedDiscount > 0
    readonly property real displayedFee: !resetTrafficMode && checkoutPreviewValid ? checkoutPreviewFee : 0
    // Why "Purchase" cannot be pressed; the cooldown says so on the button.
    readonly property string purchaseDisabledReason: {
        if (purchaseInProgress || paymentLinkCooldownActive)
            return ""
        if (selectedPaymentIndex < 0)
            return Translations.t("checkout_reason_choose_payment")
        if (resetTrafficMode)
            return canResetCurrentTraffic ? "" : selectionUnavailableMessage()
        if (!checkoutSelectionValid)
            return selectionUnavailableMessage()
        if (previewLoading || couponApplyInProgress)
            return Translations.t("checkout_reason_price_pending")
        return checkoutPreviewValid ? "" : Translations.t("checkout_reason_price_unconfirmed")
    }

    // Layout metrics ----------------------------------------------------------

    readonly property int sectionSpacing: 14
    readonly property int cardRadius: 14
    readonly property int rowRadius: Theme.menuItemRadius
    readonly property int rowHeight: 64
    readonly property int controlHeight: 44
    readonly property int sectionTitleSize: Theme.emphasisFontSize
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize

    readonly property Flickable planTabsScroll: planList.tabsScroll

    // Catalogue model ---------------------------------------------------------

    function presentationAvailable() {
        return typeof subscriptionPresentation !== "undefined" && subscriptionPresentation !== null
    }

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

    function formatTrafficBytes(bytes) {
        let value = Math.max(0, numberOr(bytes, 0))
        if (value === 0)
            return Translations.t("traffic_unlimited")
        const units = ["B", "KB", "MB", "GB", "TB"]
        let unit = 0
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024
            ++unit
        }
        return value.toFixed(value >= 100 || unit === 0 ? 0 : 1) + " " + units[unit]
    }

    function deviceLimitLabel(limit) {
        const count = numberOr(limit, 0)
        return count <= 0 ? Translations.t("device_limit_unlimited_summary")
                          : Translations.t("device_limit_summary").arg(count)
    }

    function catalogIndexForId(planId) {
        const id = numberOr(planId, 0)
        if (id <= 0)
            return -1
        const count = store.subscriptionNames.length
        for (let i = 0; i < count; ++i) {
            if (Number(store.getSubscription(i).id) === id)
                return i
        }
        return -1
    }

    function localizedPlanName(backendName) {
        planPresentationRevision
        const name = (backendName === undefined || backendName === null) ? "" : String(backendName)
        return presentationAvailable()
                ? subscriptionPresentation.storePlanName(name, Translations.currentLanguage) : name
    }

    function buildCatalogGroups(plans, language, paidOwner) {
        const groups = []
        const byId = {}
        const list = plans ? plans : []
        for (let i = 0; i < list.length; ++i) {
            const plan = list[i]
            // Owners of a paid plan renew it: one tab per plan, whatever the
            // presentation document groups together.
            let presentation = {}
            if (!paidOwner && presentationAvailable()) {
                const found = subscriptionPresentation.storeGroup(
                            plan.name === undefined ? "" : String(plan.name), String(plan.id), language)
                presentation = found ? found : {}
            }
            const presentationId = (presentation.id === undefined || presentation.id === null)
                    ? "" : String(presentation.id)
            const groupId = presentationId !== "" ? "group:" + presentationId
                                                  : "plan:" + String(Number(plan.id))
            let group = byId[groupId]
            if (!group) {
                group = {
                    id: groupId,
                    label: presentation.label ? String(presentation.label) : localizedPlanName(plan.name),
                    description: presentation.description ? String(presentation.description) : "",
                    emoji: presentation.emoji ? String(presentation.emoji) : "",
                    color: (presentation.color && typeof presentation.color === "object")
                           ? presentation.color : {},
                    order: presentation.order !== undefined && presentation.order !== null
                           ? Number(presentation.order) : 2147483647,
                    firstIndex: i,
                    plans: []
                }
                byId[groupId] = group
                groups.push(group)
            }
            group.plans.push(plan)
        }
        // firstIndex breaks ties: this Qt's sort is not stable.
        groups.sort((a, b) => a.order !== b.order ? a.order - b.order : a.firstIndex - b.firstIndex)
        return groups
    }

    function groupContainsPlan(group, planId) {
        const plans = group && group.plans ? group.plans : []
        return plans.some(plan => Number(plan.id) === planId)
    }

    function validPlanSelection(planId, quantity) {
        return auth.isLoggedIn && planId > 0 && quantity > 0 && store.canPurchasePlan(planId)
                && store.supportsPlanQuantity(planId, quantity)
    }

    // The plan as the user saw it: any later change of what is bought (a
    // price tier included) makes a choice of it invalid.
    function planSignature(planId) {
        const index = catalogIndexForId(planId)
        if (index < 0)
            return ""
        const plan = store.getSubscription(index)
        return JSON.stringify(["id", "name", "unit_price", "unit_time", "quantities", "discount",
                               "traffic", "device_limit", "reset_cycle"].map(
                                  key => plan[key] === undefined ? null : plan[key]))
    }

    function hasRestrictedCatalogPlans() {
        if (!auth.isLoggedIn || !store.hasPurchaseEligibility)
            return false
        const count = store.subscriptionNames.length
        for (let i = 0; i < count; ++i) {
            const plan = store.getSubscription(i)
            if (plan.show && plan.sell && !store.canPurchasePlan(Number(plan.id)))
                return true
        }
        return false
    }

    // Empties the inline error line, and with it the reason a dropped choice
    // left for the next catalogue to show.
    function clearStoreError() {
        storeErrorText.text = ""
        catalogCancelledChoice = false
    }

    function selectionUnavailableMessage() {
        return Translations.t(store.hasPurchaseEligibility ? "store_plan_unavailable"
                                                           : "store_plan_verification_required")
    }

    function cancelPlanCheckout() {
        noRefundDialog.close()
        purchaseDrawer.close()
        clearSelectedPlan()
    }

    function synchronizeCatalogSelection() {
        const groups = catalogGroups
        let group = groups.find(candidate => candidate.id === selectedCatalogGroupId)
        // The tab went away: follow the plan it showed into its new tab.
        if (!group)
            group = groups.find(candidate => groupContainsPlan(candidate, selectedCatalogPlanId))
        if (!group && groups.length > 0)
            group = groups[0]
        const groupId = group ? group.id : ""
        if (groupId !== selectedCatalogGroupId) {
            selectedCatalogGroupId = groupId
            planTabsScroll.contentX = 0
        }
        if (!group || !groupContainsPlan(group, selectedCatalogPlanId))
            selectedCatalogPlanId = group && group.plans.length > 0 ? Number(group.plans[0].id) : 0
        // An existing order owns the payment flow: a new catalogue never
        // cancels or retargets it.
        if (selectedCheckoutPlanId > 0 && !purchaseInProgress && !paymentOverlayOpen
                && (!validPlanSelection(selectedCheckoutPlanId, selectedPlanQuantity)
                    || planSignature(selectedCheckoutPlanId) !== checkoutPlanSignature)) {
            cancelPlanCheckout()
            storeErrorText.text = selectionUnavailableMessage()
            catalogCancelledChoice = true
        }
    }

    function selectCatalogGroup(groupId) {
        if (purchaseInProgress || paymentOverlayOpen || groupId === selectedCatalogGroupId)
            return
        const group = catalogGroups.find(candidate => candidate.id === groupId
                                         && candidate.plans.length > 0)
        if (!group)
            return
        clearSelectedPlan()
        selectedCatalogGroupId = groupId
        selectedCatalogPlanId = Number(group.plans[0].id)
        clearStoreError()
        storeScroll.contentY = 0
    }

    function selectPlanOption(item) {
        const planId = numberOr(item ? item.subscribe_id : undefined, 0)
        const quantity = numberOr(item ? item.quantity : undefined, 0)
        if (purchaseInProgress || paymentOverlayOpen)
            return
        if (!groupContainsPlan(selectedCatalogGroup, planId) || !validPlanSelection(planId, quantity)) {
            storeErrorText.text = selectionUnavailableMessage()
            return
        }
        clearSelectedPlan()
        selectedCatalogPlanId = planId
        selectedCheckoutPlanId = planId
        selectedPlanQuantity = quantity
        checkoutPlanSignature = planSignature(planId)
        clearStoreError()
        requestNoRefundConfirmation("plan")
    }

    function resetTrafficPriceForCurrentSubscription(subscriptionCount, subscribeId, fallbackPrice) {
        const target = numberOr(subscribeId, 0)
        if (target > 0) {
            for (let i = 0; i < subscriptionCount; ++i) {
                const plan = store.getSubscription(i)
                if (Number(plan.id) !== target)
                    continue
                const price = numberOr(plan.replacement, 0)
                if (price > 0)
                    return price
                break
            }
        }
        return numberOr(fallbackPrice, 0)
    }

    function trafficAllowanceLabel(subscription) {
        const traffic = numberOr(subscription ? subscription.traffic : undefined, 0)
        const amount = formatTrafficBytes(traffic)
        if (traffic <= 0)
            return amount
        const cycle = Number(subscription.reset_cycle)
        if (cycle === 1 || cycle === 2)
            return Translations.t("traffic_monthly_summary").arg(amount)
        if (cycle === 3)
            return Translations.t("traffic_yearly_summary").arg(amount)
        return Translations.t("traffic_total_summary").arg(amount)
    }

    function planCapacityLabel(sub) {
        if (!sub || sub.id === undefined || sub.id === null)
            return ""
        return Translations.t("plan_capacity_summary").arg(trafficAllowanceLabel(sub))
                .arg(deviceLimitLabel(sub.device_limit))
    }

    function planQuantityLabel(quantity, rawUnitTime, language) {
        return Translations.planDuration(quantity, rawUnitTime, language)
    }

    function planOptionTitle(quantity, rawUnitTime, language) {
        return planQuantityLabel(quantity, rawUnitTime, language)
    }

    function planOptionsFor(subscription, language) {
        const options = subscription && subscription.price_options ? subscription.price_options : []
        const unitTime = subscription && subscription.unit_time !== undefined
                ? subscription.unit_time : ""
        const result = []
        for (let i = 0; i < options.length; ++i) {
            const option = options[i]
            result.push({
                quantity: option.quantity,
                original_price: option.original_price,
                total_price: option.total_price,
                label: planOptionTitle(option.quantity, unitTime, language)
            })
        }
        return result
    }

    function buildCatalogPlanOptions(sub, language) {
        if (!sub || !sub.id)
            return []
        return planOptionsFor(sub, language).map(option => ({
            subscribe_id: Number(sub.id),
            quantity: option.quantity,
            original_price: option.original_price,
            total_price: option.total_price,
            label: option.label
        }))
    }

    function rowBackground(isActive, isHovered, isDown) {
        return purchaseDrawer.rowBackground(isActive, isHovered, isDown)
    }

    // Whole cents of a price: halves round up.
    function _cents(price) {
        return Math.floor(price * 100 + 0.5)
    }

    // The option with the lowest price per unit among the discounted ones of
    // one plan; 0 when there is none or any price cannot be read, since an
    // unreadable price could be the better offer.
    function bestValueQuantityFor(options) {
        if (!options || options.length < 2)
            return 0
        let best = null
        for (let i = 0; i < options.length; ++i) {
            const option = options[i]
            if (option === null || option === undefined)
                return 0
            const quantity = option.quantity
            if (typeof quantity !== "number" || !Number.isInteger(quantity) || quantity <= 0)
                return 0
            if (typeof option.original_price !== "number" || !isFinite(option.original_price)
                    || typeof option.total_price !== "number" || !isFinite(option.total_price))
                return 0
            const listCents = _cents(option.original_price)
            const totalCents = _cents(option.total_price)
            if (listCents <= 0 || totalCents < 0 || totalCents > listCents)
                return 0
            if (totalCents === listCents)
                continue
            const unitPrice = totalCents / quantity
            if (best === null || unitPrice < best.unitPrice
                    || (unitPrice === best.unitPrice && quantity < best.quantity))
                best = { unitPrice: unitPrice, quantity: quantity }
        }
        return best === null ? 0 : best.quantity
    }

    function planSubLabel(item) {
        const planId = numberOr(item ? item.subscribe_id : undefined, 0)
        const index = catalogIndexForId(planId)
        const plan = index >= 0 ? store.getSubscription(index) : ({})
        const unit = plan.unit_time === undefined || plan.unit_time === null
                ? "" : String(plan.unit_time).toLowerCase()
        const quantity = numberOr(item ? item.quantity : undefined, 0)
        const has = words => words.some(word => unit.indexOf(word) >= 0)
        const days = has(["month", "月"]) ? quantity * 30
                   : has(["year", "年"]) ? quantity * 365
                   : has(["week", "周"]) ? quantity * 7
                   : has(["day", "日", "天"]) ? quantity : 0
        const total = numberOr(item ? item.total_price : undefined, 0)
        const perDay = days !== 0 ? (total / days).toFixed(2) : "—"
        const duration = planQuantityLabel(item ? item.quantity : undefined, plan.unit_time,
                                           Translations.currentLanguage)
        return duration + " · " + displayCurrencySymbol + perDay
                + (isChineseLanguageCode(Translations.currentLanguage) ? " / 天" : " / day")
    }

    // Frame: data loading and refresh ------------------------------------------

    function syncCurrentUserSubscription() {
        const next = subscribeHandler.subscriptionCount > 0 ? subscribeHandler.getSubscription(0) : ({})
        const idOf = subscription => subscription && subscription.id_string !== undefined
                                     && subscription.id_string !== null
                                     ? String(subscription.id_string) : ""
        // Another first subscription never receives an unsubmitted traffic
        // reset; the same one with a new token keeps it.
        if (resetTrafficMode && !purchaseInProgress && !paymentOverlayOpen
                && idOf(currentUserSubscription) !== idOf(next))
            cancelPlanCheckout()
        resetTrafficOptionVisible = false
        currentUserSubscription = next
        resetTrafficOptionVisible = auth.isLoggedIn && next.can_reset_traffic === true
                && resetTrafficPriceForCurrentSubscription(store.subscriptionNames.length,
                                                           next.subscribe_id, next.replacement) > 0
        if (!canResetCurrentTraffic && resetTrafficMode && !purchaseInProgress && !paymentOverlayOpen)
            cancelPlanCheckout()
    }

    function refreshStoreData(force) {
        pendingPageRefresh = false
        if (!auth.isLoggedIn) {
            clearStoreError()
            return
        }
        if (force === true)
            store.refreshStoreData()
        else
            store.ensureStoreData()
    }

    function ensureStoreDataLoaded() {
        if (presentationAvailable())
            subscriptionPresentation.ensureLoaded()
        if (!auth.isLoggedIn) {
            pendingPageRefresh = false
            clearStoreError()
            return
        }
        if (!store.hasPurchaseEligibility)
            subscribeHandler.ensureNodesLoaded()
        synchronizeCatalogSelection()
        if (store.hasStoreData) {
            pendingPageRefresh = false
            return
        }
        pendingPageRefresh = true
        deferredStoreRefreshTimer.restart()
    }

    function manualRefreshStoreData() {
        if (!auth.isLoggedIn || manualRefreshInProgress)
            return
        manualRefreshInProgress = true
        pendingPageRefresh = false
        Qt.callLater(function() {
            // Left, signed out or answered in between: nothing to do.
            if (!storePage.manualRefreshInProgress)
                return
            subscribeHandler.fetchNodes()
            if (!store.refreshStoreData())
                storePage.manualRefreshInProgress = false
        })
    }

    // Checkout -----------------------------------------------------------------

    function paymentMethodAt(index) {
        return purchaseDrawer.paymentMethodAt(index)
    }

    function paymentIdAt(index) {
        return numberOr(paymentMethodAt(index).id, 0)
    }

    function displayPriceForPlanItem(item) {
        return numberOr(item ? item.total_price : undefined, 0)
    }

    function originalPriceForPlanItem(item) {
        const original = numberOr(item ? item.original_price : undefined, 0)
        return original !== 0 ? original : displayPriceForPlanItem(item)
    }

    function hasBackendDiscountForPlanItem(item) {
        return originalPriceForPlanItem(item) > displayPriceForPlanItem(item)
    }

    function paymentKey(paymentMethod) {
        return purchaseDrawer.paymentKey(paymentMethod)
    }

    function paymentTitle(paymentMethod, index) {
        return purchaseDrawer.paymentTitle(paymentMethod, index)
    }

    function paymentGlyph(paymentMethod) {
        return purchaseDrawer.paymentGlyph(paymentMethod)
    }

    function shouldUseAndroidJumpCheckout(paymentMethod) {
        const key = paymentKey(paymentMethod)
        return Qt.platform.os === "android" && (key === "wechat" || key === "alipay")
    }

    function checkoutDeviceForPayment(paymentMethod) {
        return shouldUseAndroidJumpCheckout(paymentMethod) ? "jump" : ""
    }

    // A link the page may hand to the web browser: an absolute https address
    // with a host, as the store itself accepts; anything else is no link.
    function usablePaymentLink(link) {
        const text = (link === undefined || link === null) ? "" : String(link)
        return /^https:/i.test(text) && text === text.trim() && WebContent.isWebAddress(text) ? text : ""
    }

    function checkoutUrlForPlatform(checkoutUrl, checkoutType, payUrl, qrCode, urlScheme) {
        const candidates = []
        if (shouldUseAndroidJumpCheckout(paymentMethodAt(selectedPaymentIndex)))
            candidates.push(payUrl)
        candidates.push(checkoutUrl, payUrl)
        if (checkoutType === "qr")
            candidates.push(qrCode)
        candidates.push(urlScheme)
        for (const candidate of candidates) {
            const link = usablePaymentLink(candidate)
            if (link !== "")
                return link
        }
        return ""
    }

    function clearSelectedPlan() {
        resetTrafficMode = false
        selectedCheckoutPlanId = 0
        selectedPlanQuantity = 0
        checkoutPlanSignature = ""
        checkoutSelectionRevision += 1
        // A quote still waiting in a nested event loop drops its answer.
        checkoutPreviewRequestSerial += 1
        checkoutPreviewRevision = -1
        pendingCheckoutMode = ""
        hasOrderPreview = false
        previewLoading = false
        couponApplyInProgress = false
        appliedCoupon = ""
        drawerErrorMessage = ""
        purchaseDrawer.resetCoupon()
    }

    function refreshOrderPreview(coupon, applyingCoupon) {
        if (resetTrafficMode || previewLoading || purchaseInProgress || !checkoutSelectionValid
                || selectedPaymentIndex < 0)
            return
        const paymentId = paymentIdAt(selectedPaymentIndex)
        if (paymentId <= 0) {
            hasOrderPreview = false
            return
        }
        const quotedCoupon = coupon === undefined || coupon === null ? appliedCoupon : String(coupon)
        const planId = selectedCheckoutPlanId
        const quantity = selectedPlanQuantity
        const revision = checkoutSelectionRevision
        checkoutPreviewRequestSerial += 1
        const serial = checkoutPreviewRequestSerial
        couponApplyInProgress = applyingCoupon === true
        drawerErrorMessage = ""
        previewLoading = true
        const accepted = store.preCreateOrder(planId, quantity, paymentId, quotedCoupon)
        // A newer request, or a new choice, owns the state now.
        if (serial !== checkoutPreviewRequestSerial || revision !== checkoutSelectionRevision)
            return
        previewLoading = false
        couponApplyInProgress = false
        if (!checkoutSelectionValid || paymentIdAt(selectedPaymentIndex) !== paymentId) {
            hasOrderPreview = false
            return
        }
        // A refusal was placed by the failure handler during the call; a quote
        // held for the previous coupon stays in force.
        if (!accepted)
            return
        // Read now: a nested request may change them before any notification.
        checkoutPreviewPrice = store.calculatedPrice
        checkoutPreviewAmount = store.calculatedAmount
        checkoutPreviewDiscount = store.couponDiscount
        checkoutPreviewFee = store.feeAmount
        checkoutPreviewRevision = revision
        checkoutPreviewPaymentId = paymentId
        checkoutPreviewCoupon = quotedCoupon
        appliedCoupon = quotedCoupon
        hasOrderPreview = true
        clearStoreError()
        drawerErrorMessage = ""
    }

    function applyCoupon(coupon) {
        const text = coupon === undefined || coupon === null ? "" : String(coupon)
        refreshOrderPreview(text.trim(), true)
    }

    function localizedCouponError(raw) {
        const text = raw === undefined || raw === null ? "" : String(raw)
        return text.trim().toLowerCase().indexOf("coupon") >= 0 ? Translations.t("coupon_invalid")
                                                                : Translations.translateError(raw)
    }

    function _closeCheckoutForFlash() {
        clearStoreError()
        drawerErrorMessage = ""
        paymentStatusDetail = ""
        pendingCheckoutMode = ""
        noRefundDialog.close()
        purchaseDrawer.close()
        paymentOverlayOpen = false
    }

    function showAuthExpiredFlash(message) {
        _closeCheckoutForFlash()
        storeFlash.showError(Translations.t("error_auth_expired_title"),
                             message ? message : Translations.t("error_auth_expired"))
    }

    function showConnectionRestartFlash() {
        _closeCheckoutForFlash()
        storeFlash.showError(Translations.t("error_connection_restart_title"),
                             Translations.t("error_connection_restart_message"))
    }

    function checkoutModeValid(mode) {
        return (mode === "plan" && checkoutSelectionValid) || (mode === "reset" && canResetCurrentTraffic)
    }

    function requestNoRefundConfirmation(mode) {
        if (!checkoutModeValid(mode)) {
            storeErrorText.text = selectionUnavailableMessage()
            return
        }
        pendingCheckoutMode = mode ? mode : ""
        noRefundDialog.open()
    }

    function proceedAfterNoRefundConfirmation() {
        const mode = pendingCheckoutMode
        const revision = checkoutSelectionRevision
        // Emptied first, so that the dialog's closing keeps reset mode.
        pendingCheckoutMode = ""
        noRefundDialog.close()
        if (mode === "")
            return
        if (!checkoutModeValid(mode)) {
            cancelPlanCheckout()
            storeErrorText.text = selectionUnavailableMessage()
            return
        }
        // The drawer opens with the quote, or its error, already in place.
        if (mode === "plan" && selectedPaymentIndex >= 0)
            refreshOrderPreview()
        if (active && auth.isLoggedIn && revision === checkoutSelectionRevision && checkoutModeValid(mode))
            purchaseDrawer.open()
    }

    function openResetTrafficCheckout() {
        if (!canResetCurrentTraffic || selectedPaymentIndex < 0)
            return
        clearSelectedPlan()
        resetTrafficMode = true
        hasOrderPreview = false
        previewLoading = false
        couponApplyInProgress = false
        appliedCoupon = ""
        drawerErrorMessage = ""
        clearStoreError()
        purchaseDrawer.resetCoupon()
        requestNoRefundConfirmation("reset")
    }

    function submitOrder() {
        refreshPaymentLinkCooldown()
        if (!active || !auth.isLoggedIn || purchaseInProgress || paymentLinkCooldownActive
                || previewLoading || couponApplyInProgress
                || (!resetTrafficMode && !checkoutPreviewValid) || selectedPaymentIndex < 0)
            return
        if (resetTrafficMode ? !canResetCurrentTraffic : !checkoutSelectionValid) {
            cancelPlanCheckout()
            storeErrorText.text = selectionUnavailableMessage()
            return
        }
        // Taken before any blocking call can publish a new catalogue or
        // purchase policy.
        const planId = selectedCheckoutPlanId
        const quantity = selectedPlanQuantity
        const coupon = appliedCoupon
        const resetMode = resetTrafficMode
        const userSubscriptionId = numberOr(currentUserSubscription.id, 0)
        const paymentId = paymentIdAt(selectedPaymentIndex)

        purchaseInProgress = true
        showPaymentOverlay("preparing", "")
        purchaseDrawer.close()
        const created = resetMode ? store.createResetTrafficOrder(userSubscriptionId, paymentId)
                                  : store.createOrder(planId, quantity, paymentId, coupon)
        if (!created) {
            purchaseInProgress = false
            if (paymentState !== "failed")
                showPaymentOverlay("failed", Translations.t("error_unknown"))
        }
    }

    // Payment overlay and status polling ---------------------------------------

    function refreshPaymentLinkCooldown() {
        if (!(paymentLinkCooldownEndsAtMs > 0)) {
            paymentLinkCooldownSecondsRemaining = 0
            paymentLinkCooldownTimer.stop()
            return
        }
        const now = Date.now()
        // A clock stepped backwards must not stretch the wait beyond its length.
        const longest = now + paymentLinkCooldownDurationSeconds * 1000
        if (paymentLinkCooldownEndsAtMs > longest)
            paymentLinkCooldownEndsAtMs = longest
        paymentLinkCooldownSecondsRemaining = Math.max(0, Math.ceil((paymentLinkCooldownEndsAtMs - now) / 1000))
        if (paymentLinkCooldownSecondsRemaining === 0) {
            paymentLinkCooldownEndsAtMs = 0
            paymentLinkCooldownTimer.stop()
        }
    }

    function startPaymentLinkCooldown() {
        paymentLinkCooldownEndsAtMs = Date.now() + paymentLinkCooldownDurationSeconds * 1000
        refreshPaymentLinkCooldown()
        paymentLinkCooldownTimer.restart()
    }

    function resetPaymentOverlay() {
        paymentPollTimer.stop()
        store.cancelOrderStatusPolling()
        paymentOverlayOpen = false
        paymentOrderNo = ""
        paymentStatusDetail = ""
        paymentState = "idle"
        paymentPollAttempts = 0
        paymentLinkToCopy = ""
    }

    function showPaymentOverlay(state, detail) {
        paymentState = state
        paymentStatusDetail = detail ? detail : ""
        paymentOverlayOpen = true
    }

    function pollPaymentStatus() {
        if (!active || menuOpen || !paymentOverlayOpen || paymentState !== "waiting"
                || paymentOrderNo === "") {
            paymentPollTimer.stop()
            return
        }
        if (paymentPollAttempts >= paymentPollMaxAttempts) {
            paymentPollTimer.stop()
            paymentState = "timeout"
            paymentStatusDetail = ""
            return
        }
        paymentPollAttempts += 1
        store.fetchOrderStatus(paymentOrderNo)
    }

    function paymentOverlayIsTerminal() {
        return paymentState === "success" || paymentState === "failed" || paymentState === "timeout"
    }

    function paymentOverlayTitle() {
        if (paymentState === "success")
            return Translations.t("payment_success_title")
        if (paymentState === "failed")
            return Translations.t("payment_failed_title")
        if (paymentState === "timeout")
            return Translations.t("payment_timeout_title")
        return Translations.t("payment_processing_title")
    }

    function paymentOverlayMessage() {
        if (paymentState === "failed" && paymentStatusDetail !== "")
            return paymentStatusDetail
        const fixed = {
            preparing: "payment_preparing_message",
            opening: "payment_opening_message",
            success: "payment_success_message",
            failed: "payment_failed_message",
            timeout: "payment_timeout_message"
        }
        if (Object.prototype.hasOwnProperty.call(fixed, paymentState))
            return Translations.t(fixed[paymentState])
        if (paymentStatusDetail !== "")
            return paymentStatusDetail
        return Translations.t(paymentLinkToCopy !== "" ? "payment_link_open_failed_message"
                                                       : "payment_waiting_message")
    }

    function finishPaymentSuccess() {
        paymentPollTimer.stop()
        paymentState = "success"
        paymentStatusDetail = ""
        auth.refreshUserInfo()
        subscribeHandler.fetchNodes()
        refreshStoreData(true)
    }

    function returnToStoreFromPayment() {
        purchaseInProgress = false
        previewLoading = false
        resetPaymentOverlay()
    }

    // Handlers -------------------------------------------------------------------

    onPurchaseEligibilityRevisionChanged: {
        if (storePageReady)
            synchronizeCatalogSelection()
    }

    onCatalogGroupsChanged: {
        if (storePageReady)
            synchronizeCatalogSelection()
    }

    onActiveChanged: {
        if (active) {
            syncCurrentUserSubscription()
            if (paymentOverlayOpen) {
                if (paymentState === "waiting")
                    paymentPollTimer.restart()
                return
            }
            clearSelectedPlan()
            ensureStoreDataLoaded()
            return
        }
        deferredStoreRefreshTimer.stop()
        pendingPageRefresh = false
        manualRefreshInProgress = false
        pendingCheckoutMode = ""
        noRefundDialog.close()
        purchaseDrawer.close()
        if (paymentOverlayOpen) {
            if (paymentState === "waiting")
                paymentPollTimer.stop()
        } else if (!paymentOverlayIsTerminal()) {
            resetPaymentOverlay()
        }
    }

    onMenuOpenChanged: {
        if (menuOpen) {
            if (paymentState === "waiting")
                paymentPollTimer.stop()
        } else if (active && paymentOverlayOpen && paymentState === "waiting") {
            paymentPollTimer.restart()
        }
    }

    // The first method is chosen until the user picks another; a choice
    // past the end of the list falls back to it.
    function followPaymentMethods() {
        const count = store.paymentMethodNames.length
        if (selectedPaymentIndex < 0 || selectedPaymentIndex >= count)
            selectedPaymentIndex = count > 0 ? 0 : -1
    }

    Component.onCompleted: {
        storePageReady = true
        // Methods fetched before this page was made (for the rewards page's
        // redemption) announced themselves before anyone here listened.
        followPaymentMethods()
        syncCurrentUserSubscription()
        synchronizeCatalogSelection()
        if (active)
            ensureStoreDataLoaded()
    }

    Connections {
        target: subscribeHandler
        function onSubscriptionsChanged() {
            storePage.syncCurrentUserSubscription()
        }
    }

    Connections {
        target: auth
        function onIsLoggedInChanged() {
            if (auth.isLoggedIn)
                return
            // The payment overlay stays as it is: the user closes it.
            storePage.cancelPlanCheckout()
            storePage.selectedCatalogPlanId = 0
            storePage.selectedCatalogGroupId = ""
            storePage.pendingPageRefresh = false
            storePage.manualRefreshInProgress = false
            storePage.pendingCheckoutMode = ""
            noRefundDialog.close()
            storePage.catalogCancelledChoice = false
            storePage.resetTrafficOptionVisible = false
            storePage.currentUserSubscription = ({})
        }
        function onLoginSucceeded() {
            if (storePage.active)
                storePage.ensureStoreDataLoaded()
        }
        function onSessionRestored() {
            if (storePage.active)
                storePage.ensureStoreDataLoaded()
        }
    }

    Connections {
        target: store

        function onSubscriptionsChanged() {
            storePage.catalogRevision += 1
            storeErrorText.text = storePage.catalogCancelledChoice
                    ? storePage.selectionUnavailableMessage() : ""
            storePage.catalogCancelledChoice = false
            storePage.manualRefreshInProgress = false
            storePage.synchronizeCatalogSelection()
        }

        function onStoreDataChanged() {
            if (!storePage.active)
                return
            storePage.pendingPageRefresh = false
            storePage.manualRefreshInProgress = false
        }

        function onPaymentMethodsChanged() {
            storePage.manualRefreshInProgress = false
            storePage.followPaymentMethods()
            if (purchaseDrawer.opened && !storePage.resetTrafficMode && !storePage.previewLoading
                    && !storePage.purchaseInProgress) {
                storePage.hasOrderPreview = false
                storePage.refreshOrderPreview()
            }
        }

        function onOperationFailed(error) {
            if (!storePage.active && !storePage.purchaseInProgress && !storePage.couponApplyInProgress)
                return
            storePage.manualRefreshInProgress = false
            const key = Translations.errorKey(error)
            const text = Translations.translateError(error)
            if (key === "error_auth_expired" || key === "error_timeout" || key === "error_connection") {
                storePage.purchaseInProgress = false
                storePage.previewLoading = false
                storePage.couponApplyInProgress = false
                paymentPollTimer.stop()
                if (key === "error_auth_expired")
                    storePage.showAuthExpiredFlash(text)
                else
                    storePage.showConnectionRestartFlash()
                return
            }
            if (storePage.paymentOverlayOpen && storePage.purchaseInProgress) {
                storePage.purchaseInProgress = false
                storePage.previewLoading = false
                paymentPollTimer.stop()
                storePage.showPaymentOverlay("failed", text)
                return
            }
            if (storePage.couponApplyInProgress) {
                storePage.drawerErrorMessage = storePage.localizedCouponError(error)
                storePage.couponApplyInProgress = false
            } else if (purchaseDrawer.opened || storePage.previewLoading) {
                storePage.drawerErrorMessage = text
            } else {
                storeErrorText.text = text
            }
            storePage.previewLoading = false
            storePage.purchaseInProgress = false
        }

        function onOrderCreated(orderNo) {
            // Orders of the rewards page arrive here too.
            if (!storePage.purchaseInProgress)
                return
            storePage.paymentOrderNo = orderNo
            storePage.showPaymentOverlay("opening", "")
            storePage.clearStoreError()
            store.checkoutOrder(orderNo, storePage.checkoutDeviceForPayment(
                                    storePage.paymentMethodAt(storePage.selectedPaymentIndex)))
            // The checkout came back without a word (the session changed
            // meanwhile): end it, or the overlay would wait without a button.
            if (storePage.purchaseInProgress && storePage.paymentState === "opening") {
                storePage.purchaseInProgress = false
                storePage.showPaymentOverlay("failed", Translations.t("error_unknown"))
            }
        }

        // An order the store settled from the balance needs no payment page.
        function onBalanceCheckoutCompleted(orderNo) {
            if (!storePage.purchaseInProgress)
                return
            storePage.purchaseInProgress = false
            purchaseDrawer.close()
            storePage.paymentOrderNo = orderNo
            storePage.showPaymentOverlay("waiting", "")
            storePage.finishPaymentSuccess()
        }

        function onCheckoutReady(checkoutUrl, checkoutType, payUrl, qrCode, urlScheme) {
            if (!storePage.purchaseInProgress)
                return
            const link = storePage.checkoutUrlForPlatform(checkoutUrl, checkoutType, payUrl, qrCode,
                                                          urlScheme)
            if (link === "") {
                storePage.purchaseInProgress = false
                storePage.paymentOverlayOpen = false
                storeErrorText.text = Translations.t("error_checkout_url_missing")
                return
            }
            storePage.purchaseInProgress = false
            purchaseDrawer.close()
            // Without a browser the order still stands: the overlay offers
            // the link to copy and follows the payment as usual.
            storePage.paymentLinkToCopy = WebContent.openWebAddress(link) ? "" : link
            storePage.startPaymentLinkCooldown()
            storePage.showPaymentOverlay("waiting", "")
            storePage.paymentPollAttempts = 0
            storePage.pollPaymentStatus()
            paymentPollTimer.restart()
        }

        function onOrderStatusUpdated(orderNo, status) {
            if (!storePage.paymentOverlayOpen || orderNo !== storePage.paymentOrderNo)
                return
            if (status === 2 || status === 5) {
                storePage.finishPaymentSuccess()
            } else if (status === 3 || status === 4) {
                paymentPollTimer.stop()
                storePage.paymentState = "failed"
                storePage.paymentStatusDetail = ""
                subscribeHandler.fetchNodes()
            } else {
                storePage.paymentStatusDetail = ""
            }
        }

        function onOrderStatusFailed(orderNo, error) {
            if (!storePage.paymentOverlayOpen || orderNo !== storePage.paymentOrderNo
                    || storePage.paymentState !== "waiting")
                return
            if (Translations.errorKey(error) === "error_auth_expired") {
                paymentPollTimer.stop()
                storePage.showAuthExpiredFlash(Translations.translateError(error))
                return
            }
            // A failed check says nothing about the payment: keep asking.
            storePage.paymentStatusDetail = Translations.translateError(error)
        }
    }

    Timer {
        id: deferredStoreRefreshTimer
        objectName: "deferredStoreRefreshTimer"
        interval: 280
        repeat: false
        onTriggered: {
            if (storePage.active && !storePage.menuOpen && !storePage.paymentOverlayOpen)
                storePage.refreshStoreData()
            else
                storePage.pendingPageRefresh = false
        }
    }

    Timer {
        id: paymentPollTimer
        objectName: "paymentPollTimer"
        interval: 3000
        repeat: true
        onTriggered: storePage.pollPaymentStatus()
    }

    Timer {
        id: paymentLinkCooldownTimer
        objectName: "paymentLinkCooldownTimer"
        interval: 1000
        repeat: true
        onTriggered: storePage.refreshPaymentLinkCooldown()
    }

    // Content ------------------------------------------------------------------

    Flickable {
        id: storeScroll
        objectName: "storeScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: storeContent.implicitHeight
        clip: true
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragOverBounds

        ScrollBar.vertical: storeScrollBar

        ColumnLayout {
            id: storeContent
            objectName: "storeContent"
            width: storeScroll.width
            spacing: storePage.sectionSpacing

            Text {
                id: storeErrorText
                objectName: "storeErrorText"
                Layout.fillWidth: true
                visible: text !== "" && !purchaseDrawer.opened
                textFormat: Text.PlainText
                color: Theme.dangerColor
                font.pixelSize: storePage.metaSize
                wrapMode: Text.WordWrap
            }

            SectionTitle {
                objectName: "resetTrafficSectionTitle"
                visible: storePage.canResetCurrentTraffic
                text: Translations.t("reset_traffic")
            }

            Rectangle {
                id: resetTrafficCard
                objectName: "resetTrafficCard"
                Layout.fillWidth: true
                implicitHeight: 76
                visible: storePage.canResetCurrentTraffic
                radius: storePage.cardRadius
                clip: true
                color: Theme.surfaceColor

                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: storePage.rowBackground(false, resetTrafficMouse.containsMouse,
                                                   resetTrafficMouse.pressed)
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 12

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 3

                        Text {
                            Layout.fillWidth: true
                            text: Translations.t("reset_traffic_title")
                            textFormat: Text.PlainText
                            color: Theme.textColor
                            font.pixelSize: storePage.bodySize
                            font.weight: Theme.emphasisFontWeight
                            elide: Text.ElideRight
                        }

                        // Two lines in a narrow window rather than an
                        // ellipsis where it says what is restored.
                        Text {
                            objectName: "resetTrafficSubtitle"
                            Layout.fillWidth: true
                            text: Translations.t("reset_traffic_subtitle")
                            textFormat: Text.PlainText
                            color: Theme.mutedTextColor
                            font.pixelSize: storePage.metaSize
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }

                    Text {
                        objectName: "resetTrafficPrice"
                        Layout.alignment: Qt.AlignVCenter
                        horizontalAlignment: Text.AlignRight
                        text: storePage.displayCurrencySymbol
                              + storePage.currentResetTrafficPrice.toFixed(2)
                        textFormat: Text.PlainText
                        color: Theme.textColor
                        font.pixelSize: storePage.bodySize
                        font.weight: Theme.strongFontWeight
                    }

                    SelectionMark {
                        objectName: "resetTrafficCheck"
                        Layout.alignment: Qt.AlignVCenter
                        checked: storePage.resetTrafficMode
                        iconSize: 14
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.dividerColor
                }

                MouseArea {
                    id: resetTrafficMouse
                    objectName: "resetTrafficMouse"
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: storePage.selectedPaymentIndex >= 0
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: storePage.openResetTrafficCheckout()
                }
            }

            SectionTitle {
                objectName: "availablePlansTitle"
                text: Translations.t("available_plans")
            }

            StorePlanList {
                id: planList
                objectName: "storePlanList"
                Layout.fillWidth: true
                page: storePage
            }
        }
    }

    // In the content panel's margin beside the page, not over its cards.
    AppScrollBar {
        id: storeScrollBar
        objectName: "storeScrollBar"
        anchors.top: storeScroll.top
        anchors.bottom: storeScroll.bottom
        anchors.left: storeScroll.right
        anchors.leftMargin: 1
    }

    PullToRefresh {
        id: storePullToRefresh
        objectName: "storePullToRefresh"
        targetFlickable: storeScroll
        enabled: storePage.active && auth.isLoggedIn && !storePage.menuOpen
                 && !storePage.paymentOverlayOpen && !noRefundDialog.opened && !purchaseDrawer.opened
                 && !storePage.previewLoading && !storePage.purchaseInProgress
                 && !storePage.couponApplyInProgress && !storePage.showingPageLoading
        refreshing: storePage.manualRefreshInProgress && store.isLoading
        onRefreshRequested: storePage.manualRefreshStoreData()
    }

    PageLoadingOverlay {
        objectName: "storeLoadingOverlay"
        active: storePage.showingPageLoading
    }

    FlashMessage {
        id: storeFlash
        objectName: "storeFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        z: 90
    }

    StorePaymentOverlay {
        page: storePage
    }

    PlanCheckoutDrawer {
        id: purchaseDrawer
        objectName: "purchaseDrawer"
        pointsMode: false
        couponEnabled: !storePage.resetTrafficMode
        planTitle: storePage.resetTrafficMode
                   ? Translations.t("reset_traffic_title")
                   : storePage.localizedPlanName(storePage.selectedSubscription.name) + " · "
                     + (storePage.selectedPlanOption.label ? storePage.selectedPlanOption.label
                                                           : Translations.t("purchase"))
        planSubtitle: storePage.displayCurrencySymbol + storePage.selectedPlanPrice.toFixed(2)
        selectedPaymentIndex: storePage.selectedPaymentIndex
        previewLoading: storePage.previewLoading
        actionInProgress: storePage.purchaseInProgress
        errorMessage: storePage.drawerErrorMessage
        currencySymbol: storePage.displayCurrencySymbol
        displayedOriginalPrice: storePage.displayedOriginalPrice
        displayedDiscount: storePage.displayedDiscount
        displayedAmount: storePage.displayedAmount
        hasBreakdownRows: storePage.hasBreakdownRows
        displayedFee: storePage.displayedFee
        disabledReason: storePage.purchaseDisabledReason
        host: storePage
        interactiveEnabled: storePage.active
        canSubmit: storePage.selectedPaymentIndex >= 0 && !storePage.paymentLinkCooldownActive
                   && !storePage.previewLoading && !storePage.couponApplyInProgress
                   && (storePage.resetTrafficMode ? storePage.canResetCurrentTraffic
                                                  : storePage.checkoutSelectionValid
                                                    && storePage.checkoutPreviewValid)
        actionText: storePage.paymentLinkCooldownActive
                    ? Translations.t("payment_link_cooldown").arg(storePage.paymentLinkCooldownSecondsRemaining)
                    : Translations.t("purchase")

        onOpened: {
            storePage.refreshPaymentLinkCooldown()
            storePage.clearStoreError()
        }
        onPaymentSelected: function(index) {
            if (storePage.previewLoading || storePage.purchaseInProgress
                    || (index === storePage.selectedPaymentIndex && storePage.checkoutPreviewValid))
                return
            storePage.selectedPaymentIndex = index
            storePage.hasOrderPreview = false
            storePage.drawerErrorMessage = ""
            storePage.refreshOrderPreview()
        }
        onCouponApplyRequested: function(coupon) { storePage.applyCoupon(coupon) }
        onErrorClearRequested: storePage.drawerErrorMessage = ""
        onSubmitRequested: storePage.submitOrder()
    }

    Dialog {
        id: noRefundDialog
        objectName: "noRefundDialog"
        // Bound here as well: a dialog made before a change of theme keeps
        // the window's old shade otherwise.
        palette.shadow: Theme.modalShadeColor

        readonly property real maxDialogHeight: Math.max(180, (parent ? parent.height : 640) - 32)
        readonly property real maxPolicyTextHeight: Math.max(
            80, maxDialogHeight - noRefundHeader.implicitHeight - noRefundButtons.implicitHeight - 2 * 20)

        parent: storePage.Window.window ? storePage.Window.window.contentItem : storePage
        anchors.centerIn: parent
        z: 115
        modal: true
        // Leaving the notice without agreeing (Cancel, the close button,
        // Escape, a press beside it) ends the choice: no plan stays ticked
        // with nothing open and no way on.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 0
        width: Math.min((parent ? parent.width : 0) - 40, 420)
        height: Math.min(implicitHeight, maxDialogHeight)

        background: DialogCard {
            objectName: "noRefundDialogCard"
        }

        contentItem: ColumnLayout {
            spacing: 0

            DialogHeader {
                id: noRefundHeader
                objectName: "noRefundHeader"
                Layout.fillWidth: true
                title: Translations.t("no_refund_title")
                maximumLineCount: 2
                onCloseRequested: noRefundDialog.close()
            }

            Flickable {
                id: noRefundPolicyFlickable
                objectName: "noRefundPolicyFlickable"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 16
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.minimumHeight: 80
                Layout.preferredHeight: Math.min(noRefundBody.implicitHeight,
                                                 noRefundDialog.maxPolicyTextHeight)
                Layout.maximumHeight: noRefundDialog.maxPolicyTextHeight
                clip: true
                contentWidth: width
                contentHeight: noRefundBody.implicitHeight
                flickableDirection: Flickable.VerticalFlick
                interactive: contentHeight > height
                boundsBehavior: Flickable.DragOverBounds
                maximumFlickVelocity: 2600
                synchronousDrag: true

                ScrollBar.vertical: AppScrollBar {}

                Text {
                    id: noRefundBody
                    objectName: "noRefundBody"
                    width: noRefundPolicyFlickable.width
                    text: Translations.t("no_refund_body")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.bodyFontSize
                    lineHeight: 1.25
                }
            }

            RowLayout {
                id: noRefundButtons
                Layout.fillWidth: true
                Layout.margins: 20
                spacing: 10

                OutlineButton {
                    id: noRefundCancelButton
                    objectName: "noRefundCancelButton"
                    Layout.fillHeight: true
                    // As narrow as its word allows: the agreement beside it
                    // is long and should not break off a single character.
                    Layout.preferredWidth: Math.max(72, implicitContentWidth + 32)
                    text: Translations.t("cancel")
                    onClicked: noRefundDialog.close()
                }

                Button {
                    id: noRefundUnderstandButton
                    objectName: "noRefundUnderstandButton"
                    Layout.fillWidth: true
                    implicitHeight: Math.max(44, understandLabel.implicitHeight + 18)
                    leftPadding: 10
                    rightPadding: 10
                    text: Translations.t("no_refund_understand")
                    hoverEnabled: true

                    HoverHandler { cursorShape: Qt.PointingHandCursor }

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: (noRefundUnderstandButton.pressed || noRefundUnderstandButton.hovered)
                               ? Theme.accentStrongColor : Theme.accentColor
                    }

                    contentItem: Text {
                        id: understandLabel
                        objectName: "noRefundUnderstandLabel"
                        text: noRefundUnderstandButton.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.WordWrap
                        color: Theme.darkMode ? "#0b1322" : "white"
                        font.pixelSize: Theme.bodyFontSize
                        font.weight: Theme.emphasisFontWeight
                    }

                    onClicked: storePage.proceedAfterNoRefundConfirmation()
                }
            }
        }

        onClosed: {
            // The agree button empties the mode before it closes the dialog;
            // leaving the page or signing out empties it too.
            if (storePage.pendingCheckoutMode === "")
                return
            storePage.pendingCheckoutMode = ""
            storePage.cancelPlanCheckout()
        }
    }
}
