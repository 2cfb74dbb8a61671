#pragma once

// What the pinned proxy core accepts of an outbound that a share link
// becomes: one set of rules, read by both sides of the privilege boundary.
// The share-link parser (config/outboundCheck.h) refuses a link whose
// outbound breaks a rule, so that one bad link cannot take its
// subscription's good routes down with it; the core process's policy
// (corePolicy.h) refuses a configuration holding such an outbound, since the
// window that sends it may have been taken over. Both call refusal() on the
// same JSON, so a link the parser accepts is never a configuration the core
// process refuses, and neither side can drift from the other.
//
// The rules follow the core's own checks: server address and port, uTLS
// fingerprints, REALITY key and id forms, flows, transports and their URL
// paths, Shadowsocks methods and the key forms of the 2022 methods,
// Shadowsocks plugins and their options (SIP003, read byte for byte as the
// core reads them), and Hysteria 2 obfuscation. One bound is ours, not the
// core's: the number of ALPN protocols (kMaxAlpnProtocols).
//
// One rule is the parser's alone: whether the inline certificate of
// v2ray-plugin's "certRaw" option is an X.509 certificate. Reading one needs
// a certificate parser, which the core process does not link, and the core
// parses the text itself before it dials anything; so the policy is wider
// there on purpose (no file is named, nothing is read), and the parser
// passes its own check in (CertificateCheck).
//
// Plain C++ without Qt: the core process links no Qt.

#include "coreJson.h"

#include <cstddef>
#include <string_view>

namespace OutboundRules {

// The most ALPN protocols one TLS block may offer. Links name two or three
// ("h2,http/1.1", "h3,h2,http/1.1"); without a bound one link's list could
// hold more values than the core process reads in a whole configuration.
inline constexpr size_t kMaxAlpnProtocols = 16;

// Why an outbound is refused: a short word (snake_case, safe to log: it never
// quotes the link) and the same in plain words. Both empty when accepted.
struct Refusal {
    std::string_view word;
    std::string_view text;

    explicit operator bool() const { return !word.empty(); }
};

// Whether the Base64 body of a PEM certificate (the "certRaw" option, without
// its BEGIN and END lines) holds an X.509 certificate.
using CertificateCheck = bool (*)(std::string_view body);

// The first rule that `outbound` (a "vless", "shadowsocks" or "hysteria2"
// outbound as the builder writes it) breaks. `certificateCheck` checks
// v2ray-plugin's inline certificate; null leaves that to the core.
Refusal refusal(const CoreJson::Value &outbound, CertificateCheck certificateCheck = nullptr);

} // namespace OutboundRules
