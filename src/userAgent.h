#pragma once

#include <QString>

// "Korvanta VPN/1.6.2 (linux)": the User-Agent of the client's panel and
// subscription requests. Built from constants only.
QString userAgentString();
