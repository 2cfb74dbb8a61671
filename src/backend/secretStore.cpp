/*
 * Stores, removes and reads secrets through QtKeychain jobs, all kept under the application's
 * name. writeLater and removeLater start a job and return at once. start() counts each job as
 * unfinished until the job is destroyed, and hands its outcome to a completion bound to a context
 * object. A removal asked for while writes to the same key are still running is queued in
 * afterWrites and started only when the last of those writes finishes. read blocks in a nested
 * event loop that ends on the answer or on a timeout.
 */
#include "backend/secretStore.h"

#include "logger/logStream.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <optional>

namespace {

// Used whenever no positive timeout has been set.
constexpr int kDefaultReadTimeoutMs = 60000;
int readTimeout = kDefaultReadTimeoutMs;
// Counts jobs started and not yet destroyed, plus removals still queued behind a write.
int unfinished = 0;

// Writes on their way, by key, and what waits for them to end: a removal must
// not overtake the write of the entry it removes.
QHash<QString, int> writesInFlight;
QHash<QString, QList<std::function<void()>>> afterWrites;

QString serviceName()
{
    return QCoreApplication::applicationName();
}

SecretStore::Result unavailable(const QKeychain::Job *job)
{
    AppDebugStream() << "[SecretStore] Secret service unavailable: " << job->errorString()
                     << " (error " << int(job->error()) << ")";
    return SecretStore::Result::Unavailable;
}

// Starts the job; it deletes itself when it finishes, whoever still waits.
template<typename Inspect, typename Deliver>
void start(QKeychain::Job *job, QObject *context, Inspect inspect, Deliver deliver)
{
    ++unfinished;
    // Counted down on destruction, which autoDelete brings after finished, whether or not anyone
    // received the outcome.
    QObject::connect(job, &QObject::destroyed, [] { --unfinished; });
    // With a context, the delivery is dropped once that context is destroyed. Without one, the
    // delivery runs on the job itself and always fires.
    QObject::connect(job, &QKeychain::Job::finished, context ? context : job,
        [inspect, deliver](QKeychain::Job *finished) { deliver(inspect(finished)); });
    job->setAutoDelete(true);
    job->start();
}

SecretStore::Result writeOutcome(QKeychain::Job *finished)
{
    return finished->error() == QKeychain::NoError ? SecretStore::Result::Done
                                                   : unavailable(finished);
}

SecretStore::Result removeOutcome(QKeychain::Job *finished)
{
    const QKeychain::Error error = finished->error();
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound
        ? SecretStore::Result::Done
        : unavailable(finished);
}

// A completion bound to its context: nothing runs once the context is gone.
std::function<void(SecretStore::Result)> bind(QObject *context, SecretStore::Completion completion)
{
    const QPointer<QObject> guard(context);
    // Tells a null context apart from a context destroyed since. A null context always runs; a
    // destroyed context's QPointer also reads null.
    const bool guarded = context != nullptr;
    return [guard, guarded, completion](SecretStore::Result result) {
        if (completion && (!guarded || guard))
            completion(result);
    };
}

} // namespace

namespace SecretStore {

void writeLater(const QString &key, const QString &value, QObject *context, Completion completion)
{
    auto *job = new QKeychain::WritePasswordJob(serviceName());
    job->setKey(key);
    job->setTextData(value);
    // Several writes to one key may overlap, and the count reaches zero only after the last of
    // them.
    ++writesInFlight[key];
    // Connected before start() connects the delivery, so the count drops and any queued removals
    // start before the write's own completion runs.
    QObject::connect(job, &QKeychain::Job::finished, [key] {
        if (--writesInFlight[key] > 0)
            return;
        // Removed before the queued removals run, so their call to removeLater finds no write in
        // flight and starts its job at once.
        writesInFlight.remove(key);
        const QList<std::function<void()>> waiting = afterWrites.take(key);
        for (const auto &run : waiting)
            run();
    });
    start(job, context, writeOutcome, bind(context, std::move(completion)));
}

void removeLater(const QString &key, QObject *context, Completion completion)
{
    if (writesInFlight.value(key) > 0) {
        // Counted as unfinished until the removal itself has started.
        ++unfinished;
        afterWrites[key].append([key, guard = QPointer<QObject>(context), guarded = context != nullptr,
                                    completion = std::move(completion)] {
            --unfinished;
            // A removal whose context died in the meantime is dropped; it was counted down just
            // before.
            if (!guarded || guard)
                removeLater(key, guard, completion);
        });
        return;
    }
    auto *job = new QKeychain::DeletePasswordJob(serviceName());
    job->setKey(key);
    start(job, context, removeOutcome, bind(context, std::move(completion)));
}

Result read(const QString &key, QString *value)
{
    auto *job = new QKeychain::ReadPasswordJob(serviceName());
    job->setKey(key);
    QEventLoop loop;
    std::optional<Result> result;
    // The loop is the context. After a timeout the loop is gone, so the delivery is dropped and
    // the captured references to result and loop are never used.
    start(
        job, &loop,
        [value](QKeychain::Job *finished) {
            switch (finished->error()) {
            case QKeychain::NoError:
                *value = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
                return Result::Done;
            case QKeychain::EntryNotFound:
                return Result::NotFound;
            default:
                return unavailable(finished);
            }
        },
        [&result, &loop](Result outcome) {
            result = outcome;
            loop.quit();
        });
    // Also tied to the loop, so it cannot fire into a later read.
    QTimer::singleShot(readTimeout, &loop, &QEventLoop::quit);
    // The answer may already be in if the job finished while starting. Calling exec after quit
    // would not end the loop, since exec clears an earlier quit.
    if (!result)
        loop.exec();
    if (!result) {
        AppDebugStream() << "[SecretStore] The secret service did not answer in time";
        return Result::Unavailable;
    }
    return *result;
}

int unfinishedJobs()
{
    return unfinished;
}

int readTimeoutMs()
{
    return readTimeout;
}

void setReadTimeoutMs(int timeoutMs)
{
    // A zero or negative value restores the default.
    readTimeout = timeoutMs > 0 ? timeoutMs : kDefaultReadTimeoutMs;
}

} // namespace SecretStore
