#pragma once

// What the core process lets the proxy core do. The core process may hold
// the network capabilities; the window that sends it configurations holds
// none and may have been taken over by another program. So a configuration
// is started only when it asks for nothing beyond what the client's own
// configuration builder writes: inbounds of the types "tun" and "mixed"
// only, no listener below port 1024, only the outbound types the client
// produces, and no file outside the user's own data folder.

#include "coreJson.h"

#include <string>

namespace CorePolicy {

// The first reason `config` is refused, in plain words; empty when it may be
// started. `dataFolder` is the user's data folder with symbolic links
// resolved (see dataFolder()); every file path must lie inside it.
std::string refusal(const CoreJson::Value &config, const std::string &dataFolder);

// The user's data folder from the environment: $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share; with symbolic links resolved when
// it exists. Empty when neither variable gives one.
std::string dataFolder();

} // namespace CorePolicy
