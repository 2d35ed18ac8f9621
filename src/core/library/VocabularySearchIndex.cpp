/*
 * Answers searches over a card list by looking for the query's UTF-8 bytes in each card's folded
 * texts, and goes back to VocabularySearch::matches on the whole card where the bytes cannot
 * decide. update() fills the shared state: m_covering lists the positions in m_cards of the
 * covered cards, and m_prepared holds texts only for covered cards that carry no folded ones
 * themselves. matchingPositions() reads the three together, so they must be replaced together.
 */
#include "library/VocabularySearchIndex.h"

#include "card/SearchedTexts.h"
#include "library/VocabularySearch.h"
#include "support/TextRules.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvark {

namespace {

using searchedtexts::hasLoneSurrogate;
using searchedtexts::separator;

// Whether the searched texts of the two cards are the same (shared data is the quick answer).
bool sameSearchedTexts(const RestingCard &a, const RestingCard &b)
{
    return a.samePackedTexts(b);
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
    // Sixteen starts, i to i + 15, are tested per round. The bound keeps the second load inside
    // the text: with size 20 and n 5, last is 15, one round runs and that load reads bytes 4 to
    // 19.
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + i + n - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
        while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            // Both end bytes match already and n is at least 2 here, so only the n - 2 bytes
            // between them are left to compare.
            if (std::memcmp(haystack + i + bit + 1, q + 1, size_t(n - 2)) == 0)
                return true;
            mask &= mask - 1;
        }
    }
#endif
    // Takes the starts left over, fewer than sixteen after the SSE2 rounds, or the whole range
    // without SSE2.
    for (; i <= last; ++i) {
        if (haystack[i] == q[0] && haystack[i + n - 1] == q[n - 1] && std::memcmp(haystack + i, q, size_t(n)) == 0)
            return true;
    }
    return false;
}

} // namespace

VocabularySearchIndex::PreparedTexts VocabularySearchIndex::prepare(const VocabularyCard &card)
{
    Entry entry;
    for (const QString &text : searchedtexts::of(card)) {
        // A lone surrogate has no UTF-8 form and toUtf8() would substitute another character, so
        // one such text makes the whole entry inexact and its card is searched whole.
        if (hasLoneSurrogate(text))
            return {QByteArray(), false};
        entry.folded += searchedtexts::folded(text).toUtf8();
        // Ends each text, so that a needle without the separator cannot match across two
        // neighbouring texts.
        entry.folded += separator;
    }
    entry.folded.squeeze();
    return entry;
}

VocabularySearchIndex::PreparedTexts VocabularySearchIndex::prepare(const RestingCard &card)
{
    // Most cards hold their searched texts in the very form the index compares: shared.
    if (const QByteArrayView folded = card.foldedSearchedTexts(); !folded.isEmpty())
        return {folded.toByteArray(), true};
    return prepare(card.card());
}

VocabularySearchIndex::VocabularySearchIndex(const QList<VocabularyCard> &cards, Covered covered)
{
    QList<RestingCard> resting;
    resting.reserve(cards.size());
    for (const VocabularyCard &card : cards)
        resting.append(RestingCard(card));
    update(resting, nullptr, covered);
}

// Maps card ids to keys of m_prepared, which are places in m_covering and not positions in
// m_cards. Of cards sharing an id only one place survives; reusable() compares the texts before
// trusting it.
QHash<QUuid, qsizetype> VocabularySearchIndex::preparedPlaces() const
{
    QHash<QUuid, qsizetype> places;
    places.reserve(m_prepared.size());
    for (auto it = m_prepared.cbegin(); it != m_prepared.cend(); ++it)
        places.insert(m_cards.at(m_covering.at(it.key())).id(), it.key());
    return places;
}

const VocabularySearchIndex::Entry *VocabularySearchIndex::reusable(
    const RestingCard &card, const QHash<QUuid, qsizetype> &places) const
{
    const auto it = places.constFind(card.id());
    if (it == places.constEnd() || !sameSearchedTexts(m_cards.at(m_covering.at(*it)), card))
        return nullptr;
    // The place came from a key of m_prepared, so the lookup succeeds as long as `places` was
    // built from the index's present state. The pointer lasts until m_prepared changes.
    return &*m_prepared.constFind(*it);
}

void VocabularySearchIndex::update(const QList<RestingCard> &cards, const VocabularySearchIndex *donor, Covered covered)
{
    // The very list the donor holds: its index is taken whole (shared, not copied).
    if (donor && donor->m_covered == covered && donor->m_cards.constData() == cards.constData()
        && donor->m_cards.size() == cards.size()) {
        m_cards = cards;
        m_covered = covered;
        m_covering = donor->m_covering;
        m_prepared = donor->m_prepared;
        return;
    }
    const auto isCovered = [covered](const RestingCard &card) {
        return covered == Covered::All || card.isDeleted() == (covered == Covered::Deleted);
    };
    const qsizetype count
        = covered == Covered::All ? cards.size() : std::count_if(cards.cbegin(), cards.cend(), isCovered);
    QList<qsizetype> covering;
    covering.reserve(count);
    QHash<qsizetype, Entry> prepared;
    // Only cards without folded texts of their own look for earlier prepared ones.
    std::optional<QHash<QUuid, qsizetype>> ownPlaces;
    std::optional<QHash<QUuid, qsizetype>> donorPlaces;
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const RestingCard &card = cards.at(i);
        if (!isCovered(card))
            continue;
        // Place k among the covered cards is the key for m_prepared: if only positions 1 and 3 are
        // covered, the card at 3 has k = 1.
        const qsizetype k = covering.size();
        covering.append(i);
        if (!card.foldedSearchedTexts().isEmpty())
            continue;
        if (!ownPlaces)
            ownPlaces = preparedPlaces();
        const Entry *known = reusable(card, *ownPlaces);
        if (!known && donor) {
            if (!donorPlaces)
                donorPlaces = donor->preparedPlaces();
            known = donor->reusable(card, *donorPlaces);
        }
        prepared.insert(k, known ? *known : prepare(card));
    }
    // Replaced only after the loop, because preparedPlaces() and reusable() still read the old
    // members there, and `known` may point into the old m_prepared.
    m_cards = cards;
    m_covered = covered;
    m_covering = std::move(covering);
    m_prepared = std::move(prepared);
}

QList<qsizetype> VocabularySearchIndex::matchingPositions(const QString &query) const
{
    const QString normalized = VocabularySearch::normalized(query);
    if (normalized.isEmpty())
        return m_covering;
    QList<qsizetype> positions;
    const QString composed = text::nfc(normalized);
    // Such a query cannot be decided on bytes: a lone surrogate is lost in UTF-8, and a separator
    // could match the end mark between two texts.
    const bool slowQuery = hasLoneSurrogate(composed) || composed.contains(QChar(separator));
    const QByteArray needle = composed.toUtf8();
    for (qsizetype k = 0; k < m_covering.size(); ++k) {
        const qsizetype i = m_covering.at(k);
        const RestingCard &card = m_cards.at(i);
        QByteArrayView folded = card.foldedSearchedTexts();
        bool exact = true;
        if (folded.isEmpty()) {
            // update() stores an entry for each covered card without folded texts, so this lookup
            // needs no check.
            const Entry &entry = *m_prepared.constFind(k);
            folded = entry.folded;
            exact = entry.exact;
        }
        const bool match = slowQuery || !exact ? VocabularySearch::matches(card.card(), normalized)
                                               : contains(folded.data(), folded.size(), needle);
        if (match)
            positions.append(i);
    }
    return positions;
}

QList<VocabularyCard> VocabularySearchIndex::filter(const QString &query) const
{
    QList<VocabularyCard> found;
    for (const qsizetype position : matchingPositions(query))
        found.append(m_cards.at(position).card());
    return found;
}

} // namespace kelvark
