/*
 * Serves the panel's subscription routes from an in-memory list. The constructor registers the
 * list, document, claim and presentation handlers on the TestPanel, and each handler reads or
 * changes the state that the setters and loadScenario fill. The list and claim routes ask
 * PanelAccounts for the request's user and return its refusal unchanged, while the document route
 * is keyed only by the token in the query. listItem fetches each entry's plan record through the
 * installed PlanSource, and documentOf turns a subscription's links or node tags into Base64 text.
 */
#include "panelSubscriptions.h"

#include "panelAccounts.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

// Wraps an answer in the code and msg envelope the client reads; "data" is added unless the given
// value is undefined, and every caller here passes an object.
QJsonObject envelope(int code, const QString &message, const QJsonValue &data = QJsonValue())
{
    QJsonObject answer {{QStringLiteral("code"), code}, {QStringLiteral("msg"), message}};
    if (!data.isUndefined())
        answer.insert(QStringLiteral("data"), data);
    return answer;
}

// A shadowsocks link to a documentation address; the tag is its name.
QByteArray shareLink(const QString &tag)
{
    // The tag becomes the link's fragment, percent-encoded so that a tag such as "HK 01" arrives
    // as "HK%2001" and a space or '#' cannot break the link.
    return "ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.2:8388#"
        + QUrl::toPercentEncoding(tag);
}

// The plan record of a subscription whose plan no store sells, written from
// the subscription itself.
QJsonObject unsoldPlan(const PanelSubscriptions::Subscription &subscription)
{
    // Only id, name, replacement and traffic come from the subscription. The rest are fixed:
    // device limit 3, no reset cycle, 1500 hundredths per month, no discount tiers, shown and on
    // sale.
    return {
        {QStringLiteral("id"), subscription.planId},
        {QStringLiteral("name"), subscription.planName},
        {QStringLiteral("description"), QString()},
        {QStringLiteral("replacement"), subscription.replacement},
        {QStringLiteral("traffic"), subscription.traffic},
        {QStringLiteral("device_limit"), 3},
        {QStringLiteral("reset_cycle"), 0},
        {QStringLiteral("renewal_reset"), false},
        {QStringLiteral("unit_price"), 1500},
        {QStringLiteral("unit_time"), QStringLiteral("Month")},
        {QStringLiteral("discount"), QJsonArray()},
        {QStringLiteral("show"), true},
        {QStringLiteral("sell"), true},
    };
}

// The node tags and share links of a scenario's subscription object.
void readRoutes(const QJsonObject &object, PanelSubscriptions::Subscription *subscription)
{
    // Appends rather than replaces, so a caller that wants only the scenario's routes has to clear
    // the lists first, as loadScenario does for the free plan's node tags.
    for (const QJsonValue &tag : object.value(QStringLiteral("nodeTags")).toArray())
        subscription->nodeTags.append(tag.toString());
    for (const QJsonValue &link : object.value(QStringLiteral("links")).toArray())
        subscription->links.append(link.toString());
}

} // namespace

PanelSubscriptions::PanelSubscriptions(TestPanel *panel, PanelAccounts *accounts, QObject *parent)
    : QObject(parent), m_panel(panel), m_accounts(accounts)
{
    m_freePlan.planName = QStringLiteral("Free");
    m_freePlan.planId = 2;
    m_freePlan.nodeTags = {QStringLiteral("HK-FREE-01"), QStringLiteral("JP-FREE-01")};
    // The handlers capture this, so the object has to outlive every request the panel still
    // serves. The free plan defaults above let a claim work without any scenario.
    panel->setRouteHandler(
        "GET", kListPath, [this](const PanelRequest &request) { return list(request); });
    panel->setRouteHandler(
        "GET", kDocumentPath, [this](const PanelRequest &request) { return document(request); });
    panel->setRouteHandler(
        "POST", kClaimPath, [this](const PanelRequest &request) { return claim(request); });
    panel->setRouteHandler("GET", kPresentationPath, [this](const PanelRequest &) {
        // An unset or empty presentation answers 404 rather than an empty JSON object.
        if (m_presentation.isEmpty())
            return PanelResponse::empty(404);
        return PanelResponse::json(m_presentation);
    });
}

void PanelSubscriptions::addSubscription(const Subscription &subscription)
{
    // There is no id check: a second subscription with an id already present is kept beside the
    // first, and updateSubscription then overwrites both.
    m_subscriptions.append(subscription);
}

void PanelSubscriptions::updateSubscription(const Subscription &subscription)
{
    for (Subscription &known : m_subscriptions) {
        // Every entry with the id is replaced, and an unknown id changes nothing instead of adding
        // an entry.
        if (known.id == subscription.id)
            known = subscription;
    }
}

void PanelSubscriptions::removeSubscriptions()
{
    m_subscriptions.clear();
}

void PanelSubscriptions::refuseListRequests(const QList<PanelResponse> &answers)
{
    // Queued after any refusals still pending, so two calls of one answer each refuse the next two
    // list requests in call order.
    m_listRefusals.append(answers);
}

void PanelSubscriptions::setDocumentResponse(const QString &token, const PanelResponse &response)
{
    // A later call for the same token replaces this answer, which is not consumed and is returned
    // to every later request.
    m_documentResponses.insert(token, response);
}

QJsonObject PanelSubscriptions::listItem(const Subscription &subscription) const
{
    // An empty object from the source means the store does not sell the plan; without a source,
    // every plan counts as unsold.
    QJsonObject plan = m_planSource ? m_planSource(subscription.planId) : QJsonObject();
    if (plan.isEmpty())
        plan = unsoldPlan(subscription);
    // start_time and updated_at repeat createdAt, while finished_at and reset_time are always 0,
    // because Subscription keeps no such fields.
    return {
        {QStringLiteral("id"), subscription.id},
        {QStringLiteral("user_id"), subscription.userId},
        {QStringLiteral("order_id"), subscription.orderId},
        {QStringLiteral("subscribe_id"), subscription.planId},
        {QStringLiteral("subscribe"), plan},
        {QStringLiteral("start_time"), subscription.createdAt},
        {QStringLiteral("expire_time"), subscription.expireTime},
        {QStringLiteral("finished_at"), 0},
        {QStringLiteral("reset_time"), 0},
        {QStringLiteral("traffic"), subscription.traffic},
        {QStringLiteral("download"), subscription.download},
        {QStringLiteral("upload"), subscription.upload},
        {QStringLiteral("token"), subscription.token},
        {QStringLiteral("status"), subscription.status},
        {QStringLiteral("created_at"), subscription.createdAt},
        {QStringLiteral("updated_at"), subscription.createdAt},
        {QStringLiteral("is_try_out"), subscription.tryOut},
        {QStringLiteral("nodes"), QJsonArray()},
    };
}

QByteArray PanelSubscriptions::documentFor(const QStringList &nodeTags)
{
    QByteArray links;
    // Each link ends with a newline, the last one too. Tags {"A", "B"} give two ss lines before
    // encoding, and an empty list gives an empty document.
    for (const QString &tag : nodeTags)
        links += shareLink(tag) + '\n';
    return links.toBase64();
}

QByteArray PanelSubscriptions::documentOf(const Subscription &subscription) const
{
    // The precedence is the subscription's own links, then the default links, then one generated
    // link per node tag.
    const QStringList &links = subscription.links.isEmpty() ? m_defaultLinks : subscription.links;
    if (links.isEmpty())
        return documentFor(subscription.nodeTags);
    // The trailing newline gives the decoded text the same shape as documentFor's output: one link
    // per line with a final line break.
    return (links.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8().toBase64();
}

PanelResponse PanelSubscriptions::list(const PanelRequest &request)
{
    // Scripted refusals come before the token check, so a queued answer is returned even without a
    // valid token; each request consumes one.
    if (!m_listRefusals.isEmpty())
        return m_listRefusals.takeFirst();
    PanelResponse refusal;
    const std::optional<qint64> userId = m_accounts->authorizedUser(request, &refusal);
    if (!userId)
        return refusal;
    QJsonArray items;
    for (const Subscription &subscription : std::as_const(m_subscriptions)) {
        // Only the authorized user's subscriptions are listed, so total counts that user's items
        // rather than the whole list.
        if (subscription.userId == *userId)
            items.append(listItem(subscription));
    }
    return PanelResponse::json(envelope(200, QStringLiteral("success"),
        QJsonObject {{QStringLiteral("list"), items}, {QStringLiteral("total"), items.size()}}));
}

PanelResponse PanelSubscriptions::document(const PanelRequest &request)
{
    const QString token = request.queryItems().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const auto scripted = m_documentResponses.constFind(token);
    // A scripted answer for the token wins over a matching subscription. The delay is added to
    // every answer, the 404 included.
    if (scripted != m_documentResponses.cend())
        return scripted->withDelay(m_documentDelayMs);
    for (const Subscription &subscription : std::as_const(m_subscriptions)) {
        // An empty token never matches, not even a subscription stored with an empty token.
        if (!token.isEmpty() && subscription.token == token)
            return PanelResponse::text(documentOf(subscription))
                .withDelay(m_documentDelayMs);
    }
    return PanelResponse::empty(404).withDelay(m_documentDelayMs);
}

PanelResponse PanelSubscriptions::claim(const PanelRequest &request)
{
    PanelResponse refusal;
    const std::optional<qint64> userId = m_accounts->authorizedUser(request, &refusal);
    if (!userId)
        return refusal;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto claimed = m_claimedAt.constFind(*userId);
    // Example: a claim at 1000 seconds followed by one at 1050 gives remaining_time 120 - 50 = 70
    // and grants nothing. From 1120 on, a claim succeeds again. A refused claim still answers code
    // 200, with success false.
    if (claimed != m_claimedAt.cend() && now - *claimed < kClaimCooldownSeconds) {
        const qint64 remaining = kClaimCooldownSeconds - (now - *claimed);
        return PanelResponse::json(envelope(200, QStringLiteral("success"),
            QJsonObject {{QStringLiteral("success"), false},
                {QStringLiteral("remaining_time"), remaining}}));
    }
    m_claimedAt.insert(*userId, now);
    Subscription free = m_freePlan;
    // Claimed ids start at 90001 because the counter is incremented first; the token follows the
    // id, as in "free-90001".
    free.id = ++m_nextClaimedId;
    free.userId = *userId;
    free.token = QStringLiteral("free-%1").arg(free.id);
    addSubscription(free);
    return PanelResponse::json(envelope(200, QStringLiteral("success"),
        QJsonObject {{QStringLiteral("success"), true}, {QStringLiteral("remaining_time"), 0}}));
}

bool PanelSubscriptions::loadScenario(const QJsonObject &scenario, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QJsonValue subscriptions = scenario.value(QStringLiteral("subscriptions"));
    // A missing key is allowed, but any other value that is not an array fails the whole load.
    if (!subscriptions.isUndefined() && !subscriptions.isArray())
        return fail(QStringLiteral("\"subscriptions\" must be an array"));
    for (const QJsonValue &value : subscriptions.toArray()) {
        const QJsonObject object = value.toObject();
        Subscription subscription;
        subscription.id = object.value(QStringLiteral("id")).toInteger();
        subscription.token = object.value(QStringLiteral("token")).toString();
        // Loading stops at the first entry without a positive id or a token, and the subscriptions
        // added from earlier entries stay in the list.
        if (subscription.id <= 0 || subscription.token.isEmpty())
            return fail(QStringLiteral("every subscription needs a positive \"id\" and a \"token\""));
        subscription.userId = object.value(QStringLiteral("userId")).toInteger();
        // planName, planId and status fall back to the Subscription defaults when absent; the
        // other numbers fall back to 0.
        subscription.planName =
            object.value(QStringLiteral("planName")).toString(subscription.planName);
        subscription.planId = object.value(QStringLiteral("planId")).toInteger(subscription.planId);
        subscription.status = object.value(QStringLiteral("status")).toInteger(subscription.status);
        subscription.expireTime = object.value(QStringLiteral("expireTime")).toInteger();
        subscription.traffic = object.value(QStringLiteral("traffic")).toInteger();
        subscription.download = object.value(QStringLiteral("download")).toInteger();
        subscription.upload = object.value(QStringLiteral("upload")).toInteger();
        subscription.replacement = object.value(QStringLiteral("replacement")).toInteger();
        subscription.tryOut = object.value(QStringLiteral("tryOut")).toBool();
        readRoutes(object, &subscription);
        addSubscription(subscription);
    }
    // Default links are appended to any set before, and a value that is not an array is ignored
    // rather than reported.
    for (const QJsonValue &link : scenario.value(QStringLiteral("defaultLinks")).toArray())
        m_defaultLinks.append(link.toString());
    const QJsonValue freePlan = scenario.value(QStringLiteral("freePlan"));
    if (!freePlan.isUndefined() && !freePlan.isObject())
        return fail(QStringLiteral("\"freePlan\" must be an object"));
    if (freePlan.isObject()) {
        const QJsonObject object = freePlan.toObject();
        m_freePlan.planName = object.value(QStringLiteral("planName")).toString(m_freePlan.planName);
        m_freePlan.planId = object.value(QStringLiteral("planId")).toInteger(m_freePlan.planId);
        // Giving either key drops the default node tags instead of adding to them.
        if (object.contains(QStringLiteral("nodeTags")) || object.contains(QStringLiteral("links")))
            m_freePlan.nodeTags.clear();
        readRoutes(object, &m_freePlan);
    }
    const QJsonValue presentation = scenario.value(QStringLiteral("presentation"));
    if (!presentation.isUndefined() && !presentation.isObject())
        return fail(QStringLiteral("\"presentation\" must be an object"));
    // A missing key clears any presentation set before, so /plans.json then answers 404.
    m_presentation = presentation.toObject();
    return true;
}

int PanelSubscriptions::listCount() const
{
    return m_panel->requestCount(kListPath);
}

int PanelSubscriptions::documentCount() const
{
    return m_panel->requestCount(kDocumentPath);
}

int PanelSubscriptions::claimCount() const
{
    return m_panel->requestCount(kClaimPath);
}
