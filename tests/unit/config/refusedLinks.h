#pragma once

// Share links as providers serve them whose outbound the proxy core would
// refuse, or which could never connect. The parser must refuse each with the
// row's reason word; the share-link table test checks that, and the core
// test checks that the pinned core itself refuses the outbound the link
// translates to, saying what the row's `coreSays` column holds, so the
// parser's rules stay tied to the real core. An empty `coreSays` marks a link
// the core would take although it can never work (port 0, no host), or
// although it carries more than one link may (the parser's bounds).
namespace RefusedLinks {

// Adds the columns link (QString), reason (QString) and coreSays (QString),
// and one row per link.
void addRows();

} // namespace RefusedLinks
