# Built-in constants of the product. Each is a cache variable so that a
# packager can set the real value; the defaults are placeholders under the
# reserved "invalid" top-level domain where no real value exists.
# The values reach the code through one generated header read only by
# src/buildConfig.cpp.

set(KORVANTA_PACKAGE_ID "com.korvanta.app" CACHE STRING "Package id, base of the single-instance names")
set(KORVANTA_DISPLAY_NAME "Korvanta VPN" CACHE STRING "Name shown to users (tray tooltip, User-Agent, session lines)")
set(KORVANTA_VERSION_CODE "900" CACHE STRING "Integer version code, reported in the session banner and to the interface")
# The source revision printed in the session banner; taken from git when the
# build is configured inside a checkout.
if(NOT DEFINED KORVANTA_BUILD_REVISION)
    execute_process(COMMAND git rev-parse HEAD
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        OUTPUT_VARIABLE korvanta_git_revision OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE korvanta_git_result ERROR_QUIET)
    if(NOT korvanta_git_result EQUAL 0 OR NOT korvanta_git_revision MATCHES "^[0-9a-f]+$")
        set(korvanta_git_revision "0000000000000000000000000000000000000000")
    endif()
    set(KORVANTA_BUILD_REVISION "${korvanta_git_revision}" CACHE STRING "Source revision of the build (40 hex digits)")
endif()
set(KORVANTA_ROOT_QML_URL "qrc:/appclient/Main.qml" CACHE STRING "Root document of the QML module, loaded at start")

set(KORVANTA_CONFIG_HOSTS
    "cfg01.korvanta.invalid;cfg02.korvanta.invalid;cfg03.korvanta.invalid;cfg04.korvanta.invalid;cfg05.korvanta.invalid;cfg06.korvanta.invalid;cfg07.korvanta.invalid;cfg08.korvanta.invalid;cfg09.korvanta.invalid;cfg10.korvanta.invalid;cfg11.korvanta.invalid;cfg12.korvanta.invalid;cfg13.korvanta.invalid;cfg14.korvanta.invalid;cfg15.korvanta.invalid;cfg16.korvanta.invalid;cfg17.korvanta.invalid;cfg18.korvanta.invalid;cfg19.korvanta.invalid;cfg20.korvanta.invalid;cfg21.korvanta.invalid;cfg22.korvanta.invalid;cfg23.korvanta.invalid"
    CACHE STRING "Hosts that serve the remote configuration document, in order")
set(KORVANTA_API_PLACEHOLDER_HOST "api.korvanta.invalid" CACHE STRING "Placeholder host of panel API URLs before an endpoint is chosen")

# One public DNS provider (Cloudflare), IPv4 and IPv6 alternating.
set(KORVANTA_DNS_SERVERS "1.1.1.1;2606:4700:4700::1111;1.0.0.1;2606:4700:4700::1001"
    CACHE STRING "DNS servers of the client's own resolver, in order")

# Public half of the X25519 key that log records are sealed to; the private
# half is held by the provider and never part of this repository. A packager
# with a key of their own sets both values; a wrong id makes the client drop
# every log record rather than seal records nobody can open.
set(korvanta_default_log_key "exQuWirhjqC2gldUE2bPQ9AOD71QsEfAVAFnz3pBGyU=")
set(korvanta_default_log_key_id "72d841930c0e4795")
set(KORVANTA_LOG_PUBLIC_KEY "${korvanta_default_log_key}"
    CACHE STRING "Base64 public key that log records are sealed to")
set(KORVANTA_LOG_KEY_ID "${korvanta_default_log_key_id}"
    CACHE STRING "First 16 hex digits of the SHA-256 of the log public key")
# An empty key is never usable; build trees configured before the key had a
# default pick it up instead of keeping the empty value.
if(KORVANTA_LOG_PUBLIC_KEY STREQUAL "" AND KORVANTA_LOG_KEY_ID STREQUAL "")
    set_property(CACHE KORVANTA_LOG_PUBLIC_KEY PROPERTY VALUE "${korvanta_default_log_key}")
    set_property(CACHE KORVANTA_LOG_KEY_ID PROPERTY VALUE "${korvanta_default_log_key_id}")
endif()

# The hosted support chat: its embed address (https, path "/chat/embed/") and
# the chat account the client's conversations go to.
set(KORVANTA_SUPPORT_CHAT_URL "https://chat.korvanta.invalid/chat/embed/"
    CACHE STRING "Embed address of the support chat")
set(KORVANTA_SUPPORT_CHAT_SITE_ID "00000000-0000-0000-0000-000000000000"
    CACHE STRING "Chat account (website_id) of the support chat")

set(KORVANTA_TRUSTED_TOOL_DIRS "/usr/bin;/bin;/usr/sbin;/sbin"
    CACHE STRING "Directories where system tools (pkexec, sudo, setcap, nmcli) are looked up")

# NetworkManager's client and pkexec for the system-DNS helper are taken only
# from these directories, which are narrower than the general tool list above.
set(KORVANTA_SYSTEM_DNS_TOOL_DIRS "/usr/bin;/bin"
    CACHE STRING "Directories where nmcli and pkexec for the system-DNS helper are looked up")
set(KORVANTA_SYSTEM_DNS_LOCK_FILE "/run/appclient-system-dns.lock"
    CACHE STRING "Lock file that keeps the system-DNS helper to one process at a time")

# Public DNS-over-HTTPS resolvers of the proxy core, by the provider its tag
# names ("google", "cloudflare", "alibaba"); IPv4 literals so that no name has
# to be resolved before the core's own DNS works.
set(KORVANTA_DOH_GOOGLE "8.8.8.8" CACHE STRING "DNS-over-HTTPS resolver tagged google")
set(KORVANTA_DOH_CLOUDFLARE "1.1.1.1" CACHE STRING "DNS-over-HTTPS resolver tagged cloudflare")
set(KORVANTA_DOH_ALIBABA "223.5.5.5" CACHE STRING "DNS-over-HTTPS resolver tagged alibaba")

# Whether the system has IPv6 decides the address family of the TUN interface.
set(KORVANTA_IPV6_DISABLE_FILE "/proc/sys/net/ipv6/conf/default/disable_ipv6"
    CACHE STRING "Kernel switch that tells whether IPv6 is disabled")

configure_file("${CMAKE_CURRENT_SOURCE_DIR}/src/buildConfigValues.h.in"
               "${CMAKE_CURRENT_BINARY_DIR}/generated/buildConfigValues.h" @ONLY)
