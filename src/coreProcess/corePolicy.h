#pragma once

// What the core process lets the proxy core do. The core process may hold
// the network capabilities; the window that sends it configurations holds
// none and may have been taken over by another program of its user. So a
// configuration is started only when it has exactly the shape that the
// client's own configuration builder writes: the same members, spelt the
// same (ASCII, in the builder's case), with values of the same types, the
// builder's constants where it writes constants, and outbounds no wider than
// what a share link can produce (held against the share-link parser's own
// rules, outboundRules.h). Everything else is refused, so nothing in
// the configuration can reach a setting of the core that the capabilities
// would make dangerous (policy routing rules, firewall marks, other users'
// devices, files in /proc/sys/net, listeners below port 1024).
//
// The shape is one table in corePolicy.cpp; the tests run the builder over
// every configuration the client's modes and the tests' share links produce
// and check that each one is accepted, and that each of its members left
// out and each of its constants changed is refused, so that the table
// follows the builder.

#include "coreFrames.h"
#include "coreJson.h"

#include <cstddef>
#include <string>

namespace CorePolicy {

// The largest configuration the core process reads, checked before it is
// parsed; the reader holds it to CoreJson::kMaxValues values besides. A
// configuration travels as a string inside one frame, which it can only
// outgrow, so the frame's limit is the one that counts: it holds some 34,000
// of the smallest routes a share link can become, and thousands of the
// usual ones. (The builder writes a few kilobytes and a few hundred values
// for a subscription of tens of routes.)
inline constexpr size_t kMaxConfigBytes = CoreFrames::kMaxFrameBytes;

// The first reason `config` is refused, in plain words; empty when it may be
// started. Of the files it names (the rule sets) only the names are checked:
// absolute, and named after their tags. The core process reads them itself,
// with its user's own rights (see coreRuleSets.h), so any file the user can
// read is as good as another.
std::string refusal(const CoreJson::Value &config);

} // namespace CorePolicy
