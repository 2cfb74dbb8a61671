#include "backend/secretStore.h"

#include "logger/logStream.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

// A locked keyring may ask the user to unlock it; give them time, but never
// wait forever for a service that does not answer.
constexpr int kSecretServiceTimeoutMs = 60000;

QString serviceName()
{
    return QCoreApplication::applicationName();
}

// Starts the job and waits for it. The job deletes itself when it finishes,
// also after a time-out, when nobody is waiting for it any more.
template<typename Inspect>
SecretStore::Result runJob(QKeychain::Job *job, Inspect inspect)
{
    QEventLoop loop;
    std::optional<SecretStore::Result> result;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *finished) {
        result = inspect(finished);
        loop.quit();
    });
    QTimer::singleShot(kSecretServiceTimeoutMs, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->start();
    loop.exec();
    if (!result) {
        AppDebugStream() << "[SecretStore] The secret service did not answer in time";
        return SecretStore::Result::Unavailable;
    }
    return *result;
}

SecretStore::Result unavailable(const QKeychain::Job *job)
{
    AppDebugStream() << "[SecretStore] Secret service unavailable: " << job->errorString()
                     << " (error " << int(job->error()) << ")";
    return SecretStore::Result::Unavailable;
}

} // namespace

namespace SecretStore {

Result write(const QString &key, const QString &value)
{
    auto *job = new QKeychain::WritePasswordJob(serviceName());
    job->setKey(key);
    job->setTextData(value);
    return runJob(job, [](QKeychain::Job *finished) {
        return finished->error() == QKeychain::NoError ? Result::Done : unavailable(finished);
    });
}

Result read(const QString &key, QString *value)
{
    auto *job = new QKeychain::ReadPasswordJob(serviceName());
    job->setKey(key);
    return runJob(job, [value](QKeychain::Job *finished) {
        switch (finished->error()) {
        case QKeychain::NoError:
            *value = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
            return Result::Done;
        case QKeychain::EntryNotFound:
            return Result::NotFound;
        default:
            return unavailable(finished);
        }
    });
}

Result remove(const QString &key)
{
    auto *job = new QKeychain::DeletePasswordJob(serviceName());
    job->setKey(key);
    return runJob(job, [](QKeychain::Job *finished) {
        const QKeychain::Error error = finished->error();
        return error == QKeychain::NoError || error == QKeychain::EntryNotFound
            ? Result::Done
            : unavailable(finished);
    });
}

} // namespace SecretStore
