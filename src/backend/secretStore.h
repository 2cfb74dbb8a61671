#pragma once

#include <QString>

// The desktop's secret service (through QtKeychain), used synchronously: each
// call waits for its answer in a nested event loop, so other events run
// meanwhile. Entries belong to the application's name; keys are free text.
namespace SecretStore {

enum class Result {
    Done,
    NotFound, // read only: the service answered, there is no such entry
    Unavailable, // no secret service, or it failed or did not answer in time
};

Result write(const QString &key, const QString &value);
Result read(const QString &key, QString *value);
// Removing an entry that does not exist is Done.
Result remove(const QString &key);

} // namespace SecretStore
