#pragma once

#include <functional>

class AppDnsProxy;

// Runs `action` at the one moment when Qt's network thread waits for the main
// thread: a request through the application's local SOCKS5 transport has
// just got the server's side of its TLS handshake, and the network thread has
// handed the reply's `encrypted` signal to the main thread (a blocking queued
// signal) and waits until it is delivered. A main thread that now waits for
// the network thread waits in vain.
//
// Runs the event loop until the transport has relayed the server's handshake
// to the client; waits, inside that relay, until a network thread of this
// process stays blocked in a futex wait; and runs `action` before the event
// loop has delivered anything more. False (and `action` not run) when no
// handshake came within `timeoutMs`, or no network thread blocked.
bool runAtTransportHandshake(
    AppDnsProxy *proxy, const std::function<void()> &action, int timeoutMs);
