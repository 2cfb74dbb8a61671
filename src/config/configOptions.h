#pragma once

// What a configuration build takes from the user's preferences, plus whether
// the rule-set files are written now.
struct ProxyConfigOptions {
    // When false, the rule sets are declared and Chinese destinations go direct.
    bool noRules = true;
    // When true, the mixed proxy listens on every address and is also offered
    // in TUN mode.
    bool lanProxy = false;
    // Only a configuration that is about to run needs the rule-set files on
    // disk. A subscription refresh builds one just to read its outbounds, and
    // must not fail on a data directory that cannot be written.
    bool publishRuleSets = true;
};
