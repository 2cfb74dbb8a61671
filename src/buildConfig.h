#pragma once

#include <QString>
#include <QStringList>

// The product's built-in constants. A packager sets them as CMake cache
// variables; test builds (KORVANTA_TEST_SEAMS) may override each one from the
// environment. This is the only place in the code base that reads test
// variables, so release builds carry no way to redirect them.
namespace BuildConfig {

QString version();
int versionCode();
// Source revision of the build: 40 lower-case hex digits.
QString buildRevision();

// Package id: reported to the interface and the stem of the per-user
// single-instance lock and socket names (tests give each run its own).
QString packageId();
// The name users see: "Korvanta VPN".
QString displayName();

// The QML document loaded as the window at start.
QString rootQmlUrl();

// Hosts that serve the remote configuration document. An entry may carry a
// port ("127.0.0.1:8443") when overridden for tests.
QStringList configurationHosts();
QString apiPlaceholderHost();

// Resolvers of the client's own DNS client. Entries are addresses, optionally
// with a port ("[::1]:5353", "127.0.0.1:5353") when overridden for tests.
QStringList dnsServers();

// Base64 X25519 public key that log records are sealed to, and its id.
QString logRecipientPublicKey();
QString logRecipientKeyId();

// The support chat's embed address and the chat account of this client;
// supportChatUrl() joins them into the link the support page extends.
QString supportChatBaseUrl();
QString supportChatSiteId();
QString supportChatUrl();

// Directories in which system tools are looked up, in order; tools are never
// taken from the search path.
QStringList trustedToolDirectories();

// Directories in which nmcli and pkexec of the system-DNS configuration are
// looked up, in order.
QStringList systemDnsToolDirectories();

// The lock file that only one system-DNS helper process may hold.
QString systemDnsLockFile();

// IPv4 literals of the proxy core's DNS-over-HTTPS resolvers.
QString dohResolverGoogle();
QString dohResolverCloudflare();
QString dohResolverAlibaba();

// The kernel file whose content "0" means IPv6 is enabled.
QString ipv6DisableFile();

// A PEM file of extra trusted CAs; always empty in release builds.
QString extraCaCertificatesFile();

// The local socket on which the window answers the end-to-end interface
// tests (see windowProbe.h); always empty in release builds.
QString windowProbeSocket();

bool testSeamsEnabled();

} // namespace BuildConfig
