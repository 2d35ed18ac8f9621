/*
 * Answers library queries by a byte search through UTF-8 text folded once per card. update() fills
 * m_entries in the order of m_cards, plus a map from id to position, and takes over prepared texts
 * from the old list or a donor where the searched texts are unchanged. matchingPositions()
 * composes the query in the same way and scans the entries, turning to VocabularySearch::matches
 * when bytes cannot stand for the query or the card's texts.
 */
#include "library/VocabularySearchIndex.h"

#include "library/VocabularySearch.h"
#include "support/TextRules.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvark {

namespace {

// Separates the texts of a card: a query holding it is searched the slow way.
constexpr char separator = '\0';

bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!QChar::isSurrogate(c))
            continue;
        // A high half followed by a low half is one character and is stepped over; a high half at
        // the end of the text, or a low half on its own, is lone.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            ++i;
        else
            return true;
    }
    return false;
}

// A text as the search compares it: lower-cased, then canonically composed.
QString folded(const QString &text)
{
    return text::nfc(text.toLower());
}

bool sameText(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

template<typename List> bool sameList(const List &a, const List &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Whether the searched texts of the two cards are the same (shared data is the quick answer).
bool sameSearchedTexts(const VocabularyCard &a, const VocabularyCard &b)
{
    return sameText(a.sourceText, b.sourceText) && sameText(a.headword, b.headword)
        && sameText(a.chineseDefinition, b.chineseDefinition) && sameText(a.englishExplanation, b.englishExplanation)
        && sameList(a.examples, b.examples) && sameList(a.tags, b.tags)
        && a.relatedWords.has_value() == b.relatedWords.has_value()
        && (!a.relatedWords
            || (sameList(a.relatedWords->sameRoot, b.relatedWords->sameRoot)
                && sameList(a.relatedWords->synonyms, b.relatedWords->synonyms)
                && sameList(a.relatedWords->antonyms, b.relatedWords->antonyms)));
}

// Whether `haystack` holds `needle` (non-empty). Eight candidate positions at a time are
// tested on the needle's first and last bytes before any comparison.
bool contains(const char *haystack, qsizetype size, const QByteArray &needle)
{
    const qsizetype n = needle.size();
    if (n > size)
        return false;
    const char *q = needle.constData();
    if (n == 1)
        return std::memchr(haystack, q[0], size_t(size)) != nullptr;
    const qsizetype last = size - n; // the last possible start
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(q[0]);
    const __m128i final = _mm_set1_epi8(q[n - 1]);
    // A block tests sixteen starts, and the bound keeps both loads inside the haystack. With size
    // 40 and n 5, last is 35: blocks run at 0 and 16, and the loop below takes starts 32 to 35.
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + i + n - 1));
        // Bit k is set when the needle's first byte is at i + k and its last byte at i + k + n -
        // 1.
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
        while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            // Both end bytes already match, so only the n - 2 between them are compared; n is at
            // least 2 here, and for 2 nothing is left to compare.
            if (std::memcmp(haystack + i + bit + 1, q + 1, size_t(n - 2)) == 0)
                return true;
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= last; ++i) {
        if (haystack[i] == q[0] && haystack[i + n - 1] == q[n - 1] && std::memcmp(haystack + i, q, size_t(n)) == 0)
            return true;
    }
    return false;
}

} // namespace

VocabularySearchIndex::Entry VocabularySearchIndex::prepare(const VocabularyCard &card)
{
    QStringList examples;
    examples.reserve(card.examples.size());
    for (const ExampleSentence &example : card.examples)
        examples.append(example.searchableText());
    // The seven searched texts, the joined ones joined as the search joins them.
    const QString texts[] = {card.sourceText, card.headword, card.chineseDefinition, card.englishExplanation,
        examples.join(u' '), card.relatedWords ? card.relatedWords->searchableText() : QString(), card.tags.join(u' ')};
    Entry entry;
    for (const QString &text : texts) {
        // toUtf8() would put a replacement character for the lone half, so different texts could
        // compare equal; such a card gets no bytes.
        if (hasLoneSurrogate(text))
            return {QByteArray(), false};
        entry.folded += folded(text).toUtf8();
        // Keeps a match from running across two texts: "ab" followed by "c" is stored with a
        // separator between them, so "bc" is not found.
        entry.folded += separator;
    }
    entry.folded.squeeze();
    return entry;
}

const VocabularySearchIndex::Entry *VocabularySearchIndex::reusable(const VocabularyCard &card) const
{
    // With a repeated id the map holds the last position; that is enough, as the texts are
    // compared before anything is reused.
    const auto it = m_positions.constFind(card.id);
    if (it == m_positions.constEnd() || !sameSearchedTexts(m_cards.at(*it), card))
        return nullptr;
    return &m_entries.at(*it);
}

void VocabularySearchIndex::update(const QList<VocabularyCard> &cards, const VocabularySearchIndex *donor)
{
    // The new lists are built aside because reusable() still reads the old members, and the
    // pointers it returns lead into m_entries.
    QList<Entry> entries;
    entries.reserve(cards.size());
    QHash<QUuid, qsizetype> positions;
    positions.reserve(cards.size());
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const VocabularyCard &card = cards.at(i);
        const Entry *known = reusable(card);
        if (!known && donor)
            known = donor->reusable(card);
        entries.append(known ? *known : prepare(card));
        positions.insert(card.id, i);
    }
    m_cards = cards;
    m_entries = std::move(entries);
    m_positions = std::move(positions);
}

QList<qsizetype> VocabularySearchIndex::matchingPositions(const QString &query) const
{
    QList<qsizetype> positions;
    const QString normalized = VocabularySearch::normalized(query);
    if (normalized.isEmpty()) {
        positions.reserve(m_cards.size());
        for (qsizetype i = 0; i < m_cards.size(); ++i)
            positions.append(i);
        return positions;
    }
    const QString composed = text::nfc(normalized);
    // A query with a lone surrogate has no UTF-8 form, and one with the separator could match
    // across two texts, so every card then goes the slow way.
    const bool slowQuery = hasLoneSurrogate(composed) || composed.contains(QChar(separator));
    const QByteArray needle = composed.toUtf8();
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        // matches() composes the query itself, so it gets the normalised one. In valid UTF-8 a
        // byte match falls on whole characters.
        const bool match = slowQuery || !entry.exact ? VocabularySearch::matches(m_cards.at(i), normalized)
                                                     : contains(entry.folded.constData(), entry.folded.size(), needle);
        if (match)
            positions.append(i);
    }
    return positions;
}

QList<VocabularyCard> VocabularySearchIndex::filter(const QString &query) const
{
    QList<VocabularyCard> found;
    for (const qsizetype position : matchingPositions(query))
        found.append(m_cards.at(position));
    return found;
}

} // namespace kelvark
