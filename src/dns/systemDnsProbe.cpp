// The root helper's proof that the application resolver answers before any
// connection is pointed at its servers.
#include "dns/appDnsResolver.h"
#include "dns/systemDns.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// A public name that always resolves; served by the default resolvers'
// own provider.
const QString kProbeHost = QStringLiteral("one.one.one.one");
constexpr int kProbeTimeoutMs = 5000;

} // namespace

bool configuredResolversReachable()
{
    // Only the servers the helper is about to write count: an answer from
    // the system's own resolver says nothing about them, and pointing the
    // machine at servers that its network blocks would leave it without DNS.
    AppDnsResolver::Options options = AppDnsResolver::defaultOptions();
    options.systemFallback = false;
    AppDnsResolver resolver(options);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    bool answered = false;
    resolver.resolve(kProbeHost, &loop, [&answered, &loop](const AppDnsResolver::Result &result) {
        answered = !result.addresses.isEmpty() && result.error.isEmpty()
            && !result.usedSystemResolver;
        loop.quit();
    });
    timer.start(kProbeTimeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return answered;
}
