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
    AppDnsResolver resolver(AppDnsResolver::defaultOptions());
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    bool answered = false;
    // Whether the answer came from the servers or the system fallback does
    // not matter here: the resolver as a whole must work.
    resolver.resolve(kProbeHost, &loop, [&answered, &loop](const AppDnsResolver::Result &result) {
        answered = !result.addresses.isEmpty() && result.error.isEmpty();
        loop.quit();
    });
    timer.start(kProbeTimeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return answered;
}
