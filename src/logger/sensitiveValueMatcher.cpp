/*
 * Finds registered values in text with an Aho-Corasick automaton built over case-folded UTF-16.
 * The constructor collects values into a trie held in a hash map keyed by node and unit, then lays
 * each node's edges out contiguously and sorted, and computes failure links. find walks the folded
 * text through that automaton using next, the same lookup the constructor uses for failure links.
 * At each match it picks a length and merges overlapping spans, while word-boundary checks read
 * the unfolded text at the same offsets.
 */
#include "sensitiveValueMatcher.h"

#include <QChar>

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace {

// Case folding unit by unit that keeps every offset where it was, so that
// matches in the folded text are matches in the original.
QString foldedUnits(const QString &text)
{
    QString folded(text.size(), Qt::Uninitialized);
    const auto *in = reinterpret_cast<const char16_t *>(text.utf16());
    auto *out = reinterpret_cast<char16_t *>(folded.data());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = in[i];
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t fold = QChar::toCaseFolded(QChar::surrogateToUcs4(unit, in[i + 1]));
            const bool pair = QChar::requiresSurrogates(fold);
            // A pair is replaced only when its fold is also a pair; a pair folding into one unit
            // keeps its original units so the length stays the same.
            out[i] = pair ? QChar::highSurrogate(fold) : unit;
            out[i + 1] = pair ? QChar::lowSurrogate(fold) : in[i + 1];
            ++i;
            continue;
        }
        const char32_t fold = QChar::toCaseFolded(char32_t(unit));
        // A single unit whose fold needs a surrogate pair stays unfolded, for the same reason.
        out[i] = QChar::requiresSurrogates(fold) ? unit : char16_t(fold);
    }
    return folded;
}

bool isWordCodePoint(char32_t codePoint)
{
    return codePoint == U'_' || QChar::isLetterOrNumber(codePoint);
}

// The code point that ends just before `end`, or none at the start.
bool wordBefore(const QString &text, qsizetype end)
{
    if (end <= 0)
        return false;
    const char16_t unit = text.at(end - 1).unicode();
    // A low surrogate preceded by its high surrogate is judged as one code point; a lone surrogate
    // is judged as the unit itself.
    if (QChar::isLowSurrogate(unit) && end >= 2 && text.at(end - 2).isHighSurrogate())
        return isWordCodePoint(QChar::surrogateToUcs4(text.at(end - 2).unicode(), unit));
    return isWordCodePoint(unit);
}

bool wordAt(const QString &text, qsizetype start)
{
    if (start >= text.size())
        return false;
    const char16_t unit = text.at(start).unicode();
    if (QChar::isHighSurrogate(unit) && start + 1 < text.size() && text.at(start + 1).isLowSurrogate())
        return isWordCodePoint(QChar::surrogateToUcs4(unit, text.at(start + 1).unicode()));
    return isWordCodePoint(unit);
}

std::uint64_t edgeKey(std::int32_t node, char16_t unit)
{
    // The node sits above the low 16 bits and the unit fills them, e.g. node 2 with 'a' (0x61)
    // gives 0x20061. Sorted keys therefore group edges by node, then by unit.
    return (std::uint64_t(std::uint32_t(node)) << 16) | unit;
}

} // namespace

SensitiveValueMatcher::SensitiveValueMatcher(const QList<QString> &values)
{
    // The trie, first with its edges in a map, then laid out sorted per node.
    std::unordered_map<std::uint64_t, std::int32_t> trie;
    // Node 0 is the root, and every fail link defaults to it.
    m_nodes.emplace_back();
    for (const QString &value : values) {
        const QString folded = foldedUnits(value);
        if (folded.isEmpty())
            continue;
        std::int32_t node = 0;
        for (const QChar unit : folded) {
            const auto [it, added] =
                trie.try_emplace(edgeKey(node, unit.unicode()), std::int32_t(m_nodes.size()));
            if (added)
                m_nodes.emplace_back();
            node = it->second;
        }
        Node &end = m_nodes[size_t(node)];
        // Only the first value ending at a node counts, so "Key" and "KEY", which fold alike, add
        // one.
        if (end.longest == 0 && end.shortLengths == 0)
            ++m_valueCount;
        // A long value's length equals its node's depth, so at most one long value ends here. A
        // short one sets bit length-1, e.g. length 2 gives 0b10.
        if (folded.size() > shortValueLength)
            end.longest = std::int32_t(folded.size());
        else
            end.shortLengths |= std::uint8_t(1u << (folded.size() - 1));
    }

    std::vector<std::uint64_t> keys;
    keys.reserve(trie.size());
    for (const auto &entry : trie)
        keys.push_back(entry.first);
    // Sorting lets each node's edges form one run in m_edges, in unit order, which the lower_bound
    // in next needs.
    std::sort(keys.begin(), keys.end());
    m_edges.reserve(keys.size());
    for (const std::uint64_t key : keys) {
        const auto node = std::int32_t(key >> 16);
        Node &from = m_nodes[size_t(node)];
        if (from.edgeCount == 0)
            from.firstEdge = std::int32_t(m_edges.size());
        ++from.edgeCount;
        m_edges.push_back({char16_t(key & 0xffff), trie.at(key)});
    }

    // Failure links breadth first, so that a node's link target, being
    // shallower, is complete before the node inherits its matches.
    std::deque<std::int32_t> queue;
    // The root's children keep fail 0 and are the first nodes processed.
    for (std::int32_t e = 0; e < m_nodes[0].edgeCount; ++e)
        queue.push_back(m_edges[size_t(m_nodes[0].firstEdge + e)].target);
    while (!queue.empty()) {
        const std::int32_t node = queue.front();
        queue.pop_front();
        const Node &parent = m_nodes[size_t(node)];
        for (std::int32_t e = 0; e < parent.edgeCount; ++e) {
            const Edge edge = m_edges[size_t(parent.firstEdge + e)];
            std::int32_t fail = m_nodes[size_t(node)].fail;
            std::int32_t target = next(fail, edge.unit);
            while (target < 0 && fail != 0) {
                fail = m_nodes[size_t(fail)].fail;
                target = next(fail, edge.unit);
            }
            Node &child = m_nodes[size_t(edge.target)];
            child.fail = target < 0 ? 0 : target;
            const Node &inherited = m_nodes[size_t(child.fail)];
            // Values ending at the fail target are suffixes of this node's string, so they end
            // here too.
            child.longest = std::max(child.longest, inherited.longest);
            child.shortLengths |= inherited.shortLengths;
            queue.push_back(edge.target);
        }
    }
}

std::int32_t SensitiveValueMatcher::next(std::int32_t node, char16_t unit) const
{
    const Node &from = m_nodes[size_t(node)];
    const auto first = m_edges.begin() + from.firstEdge;
    const auto last = first + from.edgeCount;
    const auto it = std::lower_bound(
        first, last, unit, [](const Edge &edge, char16_t u) { return edge.unit < u; });
    return it != last && it->unit == unit ? it->target : -1;
}

QList<SensitiveValueMatcher::Span> SensitiveValueMatcher::find(const QString &text) const
{
    QList<Span> spans;
    if (m_valueCount == 0)
        return spans;
    const QString folded = foldedUnits(text);
    std::int32_t state = 0;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const char16_t unit = folded.at(i).unicode();
        std::int32_t target = next(state, unit);
        while (target < 0 && state != 0) {
            state = m_nodes[size_t(state)].fail;
            target = next(state, unit);
        }
        // With no edge even from the root, the walk restarts at the root.
        state = target < 0 ? 0 : target;
        const Node &node = m_nodes[size_t(state)];
        if (node.longest == 0 && node.shortLengths == 0)
            continue;

        const qsizetype end = i + 1;
        // A long match wins outright. Otherwise short lengths are tried from 3 down, taking the
        // first that stands alone in the original text. For example, "id" inside "uid" is skipped
        // because 'u' precedes it.
        qsizetype length = node.longest;
        for (qsizetype n = shortValueLength; length == 0 && n >= 1; --n) {
            if ((node.shortLengths & (1u << (n - 1))) && !wordBefore(text, end - n)
                && !wordAt(text, end))
                length = n;
        }
        if (length == 0)
            continue;

        qsizetype start = end - length;
        // Each earlier span that reaches past start is absorbed. For example, a span {2,5} and a
        // match covering 5..9 become {2,7}.
        while (!spans.isEmpty() && spans.constLast().start + spans.constLast().length > start) {
            start = std::min(start, spans.constLast().start);
            spans.removeLast();
        }
        spans.append({start, end - start});
    }
    return spans;
}
