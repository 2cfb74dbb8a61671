#pragma once

#include <QStringList>

// The lines that this test process wrote to its encrypted application log,
// opened with the test key. Needs the application's organisation and name set.
class AppLog {
public:
    // The text of each statement logged since the last call, without the
    // time, process and source-location prefix.
    QStringList take();

private:
    qsizetype m_seen = 0;
};
