/*
 * Packs the texts of a card into one byte block and makes them again on demand. The constructor
 * writes a flag byte and then one of two layouts: folded, where the searched texts lead as one
 * lower-cased block with the places of their capitals behind it, or plain, where each text follows
 * its own length. The block holds no names or offsets, so every reader must take the values in
 * exactly the order they were written. A change of order has to be made in the constructor, card()
 * and the single-text getters together.
 */
#include "card/RestingCard.h"

#include "card/SearchedTexts.h"

#include <cstring>

namespace kelvark {

namespace {

using searchedtexts::hasLoneSurrogate;

enum Flag : quint8 {
    // UTF-8 has no form for a lone surrogate: a card holding one keeps its texts in UTF-16.
    Utf16 = 1,
    // Kept apart from the lists themselves, so a card with three empty lists comes back with
    // relatedWords present and not as nullopt.
    HasRelatedWords = 2,
    // The searched texts lead the block, folded (their length first), then the places of
    // their capitals; the lengths of their pieces come after the other texts.
    FoldedSearch = 4,
    // Not folded: the headword is the source text, packed once.
    SameHeadword = 8,
};

// The places in the folded block of the searched texts: sourceText, headword, Chinese, English,
// then the three joined ones.
enum Searched {
    // These values index the array from searchedtexts::of(), so both must keep the same order.
    SourceText,
    HeadwordText,
    ChineseText,
    EnglishText,
    ExamplesText,
    RelatedText,
    TagsText,
    SearchedCount
};

// Counts the bytes toUtf8() would give without making them: 'a' counts 1, 'é' 2, '词' 3. Each half
// of a surrogate pair counts 2, so the pair makes the 4 bytes UTF-8 needs. This holds only without
// lone surrogates, which foldedTexts() has ruled out before lengths are taken.
qsizetype utf8Length(QStringView text)
{
    qsizetype length = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        length += u < 0x80 ? 1 : (u < 0x800 || QChar::isSurrogate(u) ? 2 : 3);
    }
    return length;
}

// A block made by appending, in an allocation of its own of just its size: one shrunk in
// place would leave a sliver beside it that only short-lived texts fit, and a library read
// card after card would keep those slivers between its cards.
QByteArray exactCopy(const QByteArray &block)
{
    return QByteArray(block.constData(), block.size());
}

// The searched texts folded, with the places of the ASCII capitals that folding lowered;
// nothing when folding changed anything else (then the texts are packed as they are).
struct FoldedTexts {
    QByteArray block;
    QList<qsizetype> capitals;
};

std::optional<FoldedTexts> foldedTexts(const VocabularyCard &card)
{
    FoldedTexts result;
    for (const QString &text : searchedtexts::of(card)) {
        // A separator inside a text would split it in two on reading, so such a card is packed
        // plain.
        if (text.contains(QChar(searchedtexts::separator)) || hasLoneSurrogate(text))
            return std::nullopt;
        const QByteArray original = text.toUtf8();
        const QByteArray folded = searchedtexts::folded(text).toUtf8();
        // Places and lengths are byte offsets shared by both forms, so folding must not move any
        // byte. An 'e' with a combining acute accent takes 3 bytes and composes to 2, which sends
        // the card to the plain layout.
        if (folded.size() != original.size())
            return std::nullopt;
        for (qsizetype i = 0; i < original.size(); ++i) {
            const char c = original[i];
            if (c == folded[i])
                continue;
            // Only the step from 'A' to 'a' can be undone from a place alone. 'É' becomes 'é' at
            // the same length, but its second byte goes from 0x89 to 0xA9, which is no ASCII
            // capital, so the card is packed plain.
            if (c < 'A' || c > 'Z' || folded[i] != char(c + ('a' - 'A')))
                return std::nullopt;
            // Counted from the start of the whole block, separators included, and therefore
            // ascending: "to Run" and then "Run" give capitals at 3 and 7.
            result.capitals.append(result.block.size() + i);
        }
        result.block += folded;
        result.block += searchedtexts::separator;
    }
    return result;
}

class Packer
{
public:
    explicit Packer(bool utf16)
        : m_utf16(utf16)
    { }

    // Seven bits a byte, lowest first, with the high bit set on every byte but the last: 300
    // becomes 0xAC 0x02. A negative number cast to quint64 takes ten bytes and still comes back
    // unchanged through Unpacker::number().
    void number(quint64 value)
    {
        while (value >= 0x80) {
            m_bytes.append(char(quint8(value) | 0x80));
            value >>= 7;
        }
        m_bytes.append(char(value));
    }
    void text(const QString &text)
    {
        if (m_utf16) {
            number(quint64(text.size()));
            m_bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
            return;
        }
        const QByteArray utf8 = text.toUtf8();
        number(quint64(utf8.size()));
        m_bytes.append(utf8);
    }
    void texts(const QStringList &texts)
    {
        number(quint64(texts.size()));
        for (const QString &text : texts)
            this->text(text);
    }
    // Lengths only, for lists whose characters already stand in the folded block. Measuring the
    // original text is right because folding kept its byte count.
    void lengths(const QStringList &texts)
    {
        number(quint64(texts.size()));
        for (const QString &text : texts)
            number(quint64(utf8Length(text)));
    }
    QByteArray &bytes() { return m_bytes; }

private:
    bool m_utf16;
    QByteArray m_bytes;
};

// Reads what Packer wrote; the block is this program's own, made in memory.
class Unpacker
{
public:
    explicit Unpacker(const QByteArray &bytes)
        : m_data(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {
        // A default-made RestingCard has an empty block: the flags stay 0, and later reads give 0
        // or empty text.
        if (m_data != m_end)
            m_flags = quint8(*m_data++);
        // After construction the unpacker stands at the count of capitals in the folded layout,
        // and at the schema version in the plain one.
        if (m_flags & FoldedSearch) {
            const qsizetype length = qsizetype(std::min<quint64>(number(), quint64(m_end - m_data)));
            m_searched = QByteArrayView(m_data, length);
            m_data += length;
        }
    }

    quint8 flags() const { return m_flags; }
    // The folded searched texts that lead the block, or nothing.
    QByteArrayView searched() const { return m_searched; }
    quint64 number()
    {
        quint64 value = 0;
        for (int shift = 0; m_data != m_end && shift < 64; shift += 7) {
            const quint8 byte = quint8(*m_data++);
            value |= quint64(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                break;
        }
        return value;
    }
    // Every counted entry takes at least one byte, so the bytes left are an upper limit; it keeps
    // reserve() and the loops within the size of the block.
    qsizetype count() { return qsizetype(std::min<quint64>(number(), quint64(m_end - m_data))); }
    QString text()
    {
        const qsizetype length = qsizetype(number());
        QString result;
        if (m_flags & Utf16) {
            const qsizetype bytes = std::min<qsizetype>(length * qsizetype(sizeof(char16_t)), m_end - m_data);
            result.resize(bytes / qsizetype(sizeof(char16_t)));
            // Copied and not read in place, since the block gives no two-byte alignment for the
            // code units.
            std::memcpy(result.data(), m_data, size_t(result.size()) * sizeof(char16_t));
            m_data += bytes;
        } else {
            const qsizetype bytes = std::min<qsizetype>(length, m_end - m_data);
            result = QString::fromUtf8(m_data, bytes);
            m_data += bytes;
        }
        return result;
    }
    void skipText()
    {
        const qsizetype length = qsizetype(number()) * ((m_flags & Utf16) ? qsizetype(sizeof(char16_t)) : 1);
        m_data += std::min<qsizetype>(length, m_end - m_data);
    }
    QStringList texts()
    {
        QStringList result;
        const qsizetype n = count();
        result.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            result.append(text());
        return result;
    }

private:
    const char *m_data;
    const char *m_end;
    quint8 m_flags = 0;
    QByteArrayView m_searched;
};

// The searched texts with their capitals back, split at the separators.
class SearchedPieces
{
public:
    // Works on a copy, because the block in the card must stay lower-case for the search index.
    // Reading the capitals leaves the unpacker at the schema version, so card() has to make this
    // object before it reads on.
    SearchedPieces(QByteArrayView folded, Unpacker &capitals)
        : m_text(folded.toByteArray())
    {
        const qsizetype n = capitals.count();
        qsizetype place = 0;
        char *data = m_text.data();
        for (qsizetype i = 0; i < n; ++i) {
            // Each number is the distance from the place before: 3 and 4 give places 3 and 7.
            place += qsizetype(capitals.number());
            if (place < m_text.size())
                data[place] = char(data[place] - ('a' - 'A'));
        }
        qsizetype begin = 0;
        for (int i = 0; i < SearchedCount; ++i) {
            qsizetype end = m_text.indexOf(searchedtexts::separator, begin);
            if (end < 0)
                end = m_text.size();
            m_ranges[i] = {begin, end};
            begin = std::min(end + 1, m_text.size());
        }
    }

    QString text(int which) const
    {
        const auto [begin, end] = m_ranges[which];
        return QString::fromUtf8(m_text.constData() + begin, end - begin);
    }
    // The next `count` pieces of a joined text, as long as the lengths say, a blank apart.
    QStringList pieces(int which, Unpacker &lengths, qsizetype count)
    {
        QStringList result;
        result.reserve(count);
        // A reference, so the start of the range moves on and the next call continues after the
        // last piece taken. Calls for one text must follow the packing order, as those for the
        // three related lists do.
        auto &[begin, end] = m_ranges[which];
        for (qsizetype i = 0; i < count; ++i) {
            // Pieces may hold blanks themselves, so the stored lengths decide where they end. With
            // lengths 7 and 4, "give up quit" gives "give up" from 0; the 1 added below skips the
            // joining blank, and "quit" starts at 8.
            const qsizetype length = std::min<qsizetype>(qsizetype(lengths.number()), end - begin);
            result.append(QString::fromUtf8(m_text.constData() + begin, length));
            begin = std::min(begin + length + 1, end);
        }
        return result;
    }

private:
    QByteArray m_text;
    std::pair<qsizetype, qsizetype> m_ranges[SearchedCount];
};

// One of the first searched texts with its capitals back, without making the others; the
// unpacker stands where the capitals are.
QString foldedPiece(Unpacker &unpacker, int which)
{
    const QByteArrayView searched = unpacker.searched();
    const auto separatorFrom = [searched](qsizetype from) {
        const void *found
            = std::memchr(searched.data() + from, searchedtexts::separator, size_t(searched.size() - from));
        return found ? qsizetype(static_cast<const char *>(found) - searched.data()) : searched.size();
    };
    qsizetype begin = 0;
    // Each separator passed moves begin to the next text: in "to run", separator, "run",
    // separator, the headword spans 7 to 10.
    for (int i = 0; i < which; ++i)
        begin = std::min(separatorFrom(begin) + 1, searched.size());
    const qsizetype end = separatorFrom(begin);
    QByteArray piece = searched.sliced(begin, end - begin).toByteArray();
    const qsizetype n = unpacker.count();
    qsizetype place = 0;
    for (qsizetype i = 0; i < n; ++i) {
        place += qsizetype(unpacker.number());
        // The places ascend, so none from here on can fall in this piece. With capitals at 3 and
        // 7, the headword above passes over 3 and raises its own byte 0.
        if (place >= end)
            break;
        if (place >= begin)
            piece[place - begin] = char(piece[place - begin] - ('a' - 'A'));
    }
    return QString::fromUtf8(piece);
}

// The unpacker past the source text and the headword of a card that does not hold them folded.
void skipWords(Unpacker &unpacker)
{
    unpacker.number(); // the schema version
    unpacker.skipText();
    if (!(unpacker.flags() & SameHeadword))
        unpacker.skipText();
}

} // namespace

RestingCard::RestingCard(const VocabularyCard &card)
    : m_id(card.id)
    , m_reviewStage(card.reviewStage)
    , m_deletedAt(card.deletedAt)
    , m_lastReviewedAt(card.lastReviewedAt)
    , m_nextReviewAt(card.nextReviewAt)
    , m_createdAt(card.createdAt)
    , m_updatedAt(card.updatedAt)
{
    const std::optional<FoldedTexts> folded = foldedTexts(card);
    // One flag serves the whole card: a lone surrogate in one checked text puts every text written
    // by Packer::text() in UTF-16.
    bool utf16 = false;
    const auto check = [&utf16](const QString &text) { utf16 = utf16 || hasLoneSurrogate(text); };
    // The first five stand outside the folded block and can need UTF-16 even in a folded card,
    // whose block stays UTF-8 all the same.
    for (const QString *text : {&card.itemType, &card.pronunciation, &card.partOfSpeech, &card.roots, &card.usageNotes,
             &card.chineseDefinition, &card.englishExplanation})
        check(*text);
    if (!folded) {
        check(card.sourceText);
        check(card.headword);
        for (const ExampleSentence &example : card.examples) {
            check(example.english);
            check(example.chinese);
        }
        for (const QString &text : card.tags)
            check(text);
        if (card.relatedWords) {
            for (const QStringList *list :
                {&card.relatedWords->sameRoot, &card.relatedWords->synonyms, &card.relatedWords->antonyms})
                for (const QString &text : *list)
                    check(text);
        }
    }
    const bool sameHeadword = !folded && card.headword == card.sourceText;
    Packer packer(utf16);
    packer.bytes().append(char((utf16 ? Utf16 : 0) | (card.relatedWords ? HasRelatedWords : 0)
        | (folded ? FoldedSearch : 0) | (sameHeadword ? SameHeadword : 0)));
    if (folded) {
        packer.number(quint64(folded->block.size()));
        packer.bytes().append(folded->block);
        packer.number(quint64(folded->capitals.size()));
        qsizetype previous = 0;
        for (const qsizetype place : folded->capitals) {
            // Distances pack shorter than places: 300 and 310 would take two bytes each, but the
            // distance of 10 takes one.
            packer.number(quint64(place - previous));
            previous = place;
        }
    }
    packer.number(quint64(card.schemaVersion));
    if (!folded) {
        packer.text(card.sourceText);
        if (!sameHeadword)
            packer.text(card.headword);
    }
    for (const QString *text : {&card.itemType, &card.pronunciation, &card.partOfSpeech, &card.roots, &card.usageNotes})
        packer.text(*text);
    if (folded) {
        // Only lengths, in the order the joined examples hold their texts; card() takes them back
        // two at a time.
        packer.number(quint64(card.examples.size()));
        for (const ExampleSentence &example : card.examples) {
            packer.number(quint64(utf8Length(example.english)));
            packer.number(quint64(utf8Length(example.chinese)));
        }
        packer.lengths(card.tags);
        if (card.relatedWords) {
            packer.lengths(card.relatedWords->sameRoot);
            packer.lengths(card.relatedWords->synonyms);
            packer.lengths(card.relatedWords->antonyms);
        }
    } else {
        packer.text(card.chineseDefinition);
        packer.text(card.englishExplanation);
        packer.number(quint64(card.examples.size()));
        for (const ExampleSentence &example : card.examples) {
            packer.text(example.english);
            packer.text(example.chinese);
        }
        packer.texts(card.tags);
        if (card.relatedWords) {
            packer.texts(card.relatedWords->sameRoot);
            packer.texts(card.relatedWords->synonyms);
            packer.texts(card.relatedWords->antonyms);
        }
    }
    // operator== compares these blocks byte for byte, which works because equal texts and schema
    // versions give the same bytes here.
    m_packed = exactCopy(packer.bytes());
}

VocabularyCard RestingCard::card() const
{
    VocabularyCard card;
    card.id = m_id;
    card.reviewStage = m_reviewStage;
    card.deletedAt = m_deletedAt;
    card.lastReviewedAt = m_lastReviewedAt;
    card.nextReviewAt = m_nextReviewAt;
    card.createdAt = m_createdAt;
    card.updatedAt = m_updatedAt;
    Unpacker unpacker(m_packed);
    const bool hasRelated = unpacker.flags() & HasRelatedWords;
    if (unpacker.flags() & FoldedSearch) {
        SearchedPieces searched(unpacker.searched(), unpacker);
        card.schemaVersion = qint64(unpacker.number());
        for (QString *text : {&card.itemType, &card.pronunciation, &card.partOfSpeech, &card.roots, &card.usageNotes})
            *text = unpacker.text();
        card.sourceText = searched.text(SourceText);
        card.headword = searched.text(HeadwordText);
        card.chineseDefinition = searched.text(ChineseText);
        card.englishExplanation = searched.text(EnglishText);
        const qsizetype examples = unpacker.count();
        card.examples.reserve(examples);
        for (qsizetype i = 0; i < examples; ++i) {
            const QStringList pair = searched.pieces(ExamplesText, unpacker, 2);
            card.examples.append({pair.value(0), pair.value(1)});
        }
        // The count is evaluated before pieces() starts on the lengths that follow it, so one call
        // takes in the whole list.
        card.tags = searched.pieces(TagsText, unpacker, unpacker.count());
        if (hasRelated) {
            RelatedWords related;
            related.sameRoot = searched.pieces(RelatedText, unpacker, unpacker.count());
            related.synonyms = searched.pieces(RelatedText, unpacker, unpacker.count());
            related.antonyms = searched.pieces(RelatedText, unpacker, unpacker.count());
            card.relatedWords = std::move(related);
        }
        return card;
    }
    card.schemaVersion = qint64(unpacker.number());
    card.sourceText = unpacker.text();
    // A second text is read only when one was packed; without the test the item type would be
    // taken for the headword and every later text would shift.
    card.headword = (unpacker.flags() & SameHeadword) ? card.sourceText : unpacker.text();
    for (QString *text : {&card.itemType, &card.pronunciation, &card.partOfSpeech, &card.roots, &card.usageNotes})
        *text = unpacker.text();
    card.chineseDefinition = unpacker.text();
    card.englishExplanation = unpacker.text();
    const qsizetype examples = unpacker.count();
    card.examples.reserve(examples);
    for (qsizetype i = 0; i < examples; ++i) {
        ExampleSentence example;
        example.english = unpacker.text();
        example.chinese = unpacker.text();
        card.examples.append(std::move(example));
    }
    card.tags = unpacker.texts();
    if (hasRelated) {
        RelatedWords related;
        related.sameRoot = unpacker.texts();
        related.synonyms = unpacker.texts();
        related.antonyms = unpacker.texts();
        card.relatedWords = std::move(related);
    }
    return card;
}

QString RestingCard::sourceText() const
{
    Unpacker unpacker(m_packed);
    if (unpacker.flags() & FoldedSearch)
        return foldedPiece(unpacker, SourceText);
    unpacker.number(); // the schema version
    return unpacker.text();
}

QString RestingCard::headword() const
{
    Unpacker unpacker(m_packed);
    if (unpacker.flags() & FoldedSearch)
        return foldedPiece(unpacker, HeadwordText);
    unpacker.number(); // the schema version
    const QString source = unpacker.text();
    return (unpacker.flags() & SameHeadword) ? source : unpacker.text();
}

QByteArrayView RestingCard::foldedSearchedTexts() const
{
    // The temporary Unpacker holds only pointers, so the view looks into m_packed and must not
    // outlive that block.
    return Unpacker(m_packed).searched();
}

QString RestingCard::chineseDefinition() const
{
    Unpacker unpacker(m_packed);
    if (unpacker.flags() & FoldedSearch)
        return foldedPiece(unpacker, ChineseText);
    skipWords(unpacker);
    // The 5 must match the texts the constructor writes between the headword and the Chinese
    // definition; one more there would shift this read.
    for (int skipped = 0; skipped < 5; ++skipped) // item type, pronunciation, part of speech, roots, usage
        unpacker.skipText();
    return unpacker.text();
}

} // namespace kelvark
