#pragma once

#include <QString>

#include <functional>

class QObject;

// The desktop's secret service (through QtKeychain). QtKeychain runs its jobs
// one after another, so a job that the service never answers (an unlock
// prompt left open, a service that hangs) holds back every later one: writes
// and removals therefore never wait, and only a read waits, and only for a
// bounded time. Entries belong to the application's name; keys are free text.
namespace SecretStore {

enum class Result {
    Done,
    NotFound, // read only: the service answered, there is no such entry
    Unavailable, // no secret service, or it failed or did not answer in time
};

using Completion = std::function<void(Result)>;

// Start the job and return at once. The completion, when given, runs later
// from the event loop with the outcome, unless the context object is gone by
// then. Removing an entry that does not exist is Done.
void writeLater(const QString &key, const QString &value, QObject *context = nullptr,
    Completion completion = {});
void removeLater(const QString &key, QObject *context = nullptr, Completion completion = {});

// Waits in a nested event loop for the answer, at most readTimeoutMs().
Result read(const QString &key, QString *value);

// Jobs started and not finished yet.
int unfinishedJobs();

// A locked keyring may ask the user to unlock it: reads give them this long.
int readTimeoutMs();
// For tests, which cannot wait a minute for a service that never answers.
void setReadTimeoutMs(int timeoutMs);

} // namespace SecretStore
