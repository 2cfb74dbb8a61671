#pragma once

// The rule-set files a configuration names, as korvanta-core hands them to
// the core: read once, with the user's own rights, into copies that cannot
// change. The core reads the copy (and would read it again after a change
// of the file it watches), never the file: not with the capabilities of
// this process, which give it rights the user lacks (in /proc/sys/net,
// say), and not again after a link was swapped in. So any folder the user
// can read will do. Plain C++ and system calls, no Qt.

#include "coreJson.h"
#include "platform/uniqueFd.h"

#include <cstddef>
#include <string>
#include <vector>

namespace CoreRuleSets {

// The largest rule-set file taken. The builder's are tens of kilobytes.
inline constexpr size_t kMaxRuleSetBytes = 8u * 1024u * 1024u;

// Reads each rule set that `config` (one the policy accepted) names under
// "route.rule_set[].path" into a sealed memory file and names that copy in
// its place, as "/proc/self/fd/<n>". The files are opened in a thread that
// holds no capability; what is not a regular file of at most
// kMaxRuleSetBytes, or is a file of the kernel's proc or sysfs file system,
// is refused at once, without waiting for a writer (a FIFO) or reading on
// (the bound is counted as the file is read, whatever its size said). The
// copies go to `copies`: the caller keeps them open while the core may read
// them. Empty when every file was taken (or none is named), else why one
// was not; `config` is then unchanged.
std::string takeCopies(CoreJson::Value *config, std::vector<UniqueFd> *copies);

} // namespace CoreRuleSets
