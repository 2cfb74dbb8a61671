#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

// Finds every registered secret in a text in one pass, however many values
// are registered: the values are compiled into one Aho-Corasick automaton over
// case-folded UTF-16, so a line costs about the same with thousands of values
// as with a few.
//
// A value of more than `shortValueLength` units matches anywhere, also inside
// longer words; a shorter one only where it stands alone (not preceded or
// followed by a letter, a digit or "_"), since such values are common words
// and digits. Matching ignores case.
class SensitiveValueMatcher {
public:
    static constexpr qsizetype shortValueLength = 3;

    struct Span {
        qsizetype start;
        qsizetype length;
        bool operator==(const Span &) const = default;
    };

    explicit SensitiveValueMatcher(const QList<QString> &values);

    // The stretches of `text` covered by occurrences of the values, in order;
    // overlapping occurrences are joined into one stretch, so that no part of
    // a secret is left beside a marker.
    QList<Span> find(const QString &text) const;

    // How many distinct values (after case folding) the automaton holds.
    qsizetype valueCount() const { return m_valueCount; }

private:
    struct Node {
        std::int32_t firstEdge = 0; // into m_edges, edges sorted by unit
        std::int32_t edgeCount = 0;
        std::int32_t fail = 0;
        std::int32_t longest = 0; // longest long value ending here (fail chain included)
        std::uint8_t shortLengths = 0; // bit n: a short value of n + 1 units ends here
    };
    struct Edge {
        char16_t unit;
        std::int32_t target;
    };

    std::int32_t next(std::int32_t node, char16_t unit) const;

    std::vector<Node> m_nodes;
    std::vector<Edge> m_edges;
    qsizetype m_valueCount = 0;
};
