#pragma once

// What a connection needs at the least: the core's own start-to-running time
// for the client's kind of configuration, handed straight to the core's
// entry point (singbox_start_config until it reports that it runs), plus one
// route selection through its Clash API. The benchmarks of the service and
// of the window print their click-to-connected next to it.

#include <QJsonArray>
#include <QStringList>

struct CoreTimes {
    double startMs = -1;
    double selectMs = -1;
};

// Starts the core in this process with `outbounds` under a selector that
// starts on the first of `tags`, selects that route once and stops the core
// again. Both times are -1 when the core did not start (the reason goes to
// standard error), selectMs alone when the selection failed.
CoreTimes coreStartAndSelect(const QJsonArray &outbounds, const QStringList &tags, bool tun);
