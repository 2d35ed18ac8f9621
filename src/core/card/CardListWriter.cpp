/*
 * Turns a list of cards, whole or resting, into the UTF-8 bytes of one JSON array without building
 * a JSON tree first. writeList splits the list into up to four stretches; for each, writeRange
 * gives a Writer its own Output buffer, and writeCard feeds it keys and values in turn. Writer
 * decides on commas and line breaks and passes the text to the append functions, which write
 * straight into room reserved in the Output. Threads share nothing but the cards they read, and
 * the finished pieces are joined in list order between the outer brackets.
 */
#include "card/CardListWriter.h"

#include "support/IsoDate.h"

#include <QUuid>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvark {

namespace {

// UTF-8 output into one growing buffer; every piece says first how much room it may need.
class Output
{
public:
    explicit Output(qsizetype expected) { grow(expected); }

    // Gives a write position with at least this many bytes behind it. The pointer holds until the
    // next call that may grow the buffer, so a caller reserves its worst case once, writes through
    // its own copy of the pointer and then hands the end to advance().
    char *room(qsizetype bytes)
    {
        if (m_end - m_at < bytes)
            grow(bytes);
        return m_at;
    }
    void advance(char *to) { m_at = to; }
    void put(char c) { *room(1) = c, ++m_at; }
    void put(const char *text, qsizetype size)
    {
        std::memcpy(room(size), text, size_t(size));
        m_at += size;
    }
    // Cuts off the unused room and moves the buffer out. The write pointers are not reset, so this
    // has to be the last call on the object.
    QByteArray take()
    {
        m_buffer.resize(m_at - m_buffer.data());
        return std::move(m_buffer);
    }

private:
    void grow(qsizetype bytes)
    {
        const qsizetype used = m_at ? m_at - m_buffer.data() : 0;
        // At least doubling keeps the number of reallocations small over a long output; the second
        // term covers a single request larger than that, and the first call, when the buffer is
        // still empty.
        m_buffer.resize(std::max(m_buffer.size() * 2, used + bytes));
        // The resize may have moved the data, so both pointers are set again from the offset saved
        // before it.
        m_at = m_buffer.data() + used;
        m_end = m_buffer.data() + m_buffer.size();
    }

    QByteArray m_buffer;
    char *m_at = nullptr;
    char *m_end = nullptr;
};

constexpr char hexDigits[] = "0123456789abcdef";

// A JSON string as QJsonDocument writes it: '"', '\\' and controls escaped, everything
// else as UTF-8, a surrogate without its partner as \uXXXX (so nothing is lost).
void appendString(Output &out, QStringView value)
{
    // At most six bytes per UTF-16 unit (an escape), plus the quotes.
    char *p = out.room(value.size() * 6 + 2);
    *p++ = '"';
    const char16_t *s = value.utf16();
    const char16_t *const end = s + value.size();
    const auto escapeUnit = [&p](char16_t c) {
        *p++ = '\\';
        *p++ = 'u';
        *p++ = hexDigits[(c >> 12) & 0xf];
        *p++ = hexDigits[(c >> 8) & 0xf];
        *p++ = hexDigits[(c >> 4) & 0xf];
        *p++ = hexDigits[c & 0xf];
    };
    while (s != end) {
#if defined(__SSE2__)
        // Most of a library is plain ASCII: eight units at a time while none needs more
        // than narrowing (nothing below 0x20 or above 0x7e, no '"' or '\\').
        while (end - s >= 8) {
            // The load is unaligned because s can stand at any unit once the single-unit code
            // below has run.
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            // Signed compares: units of 0x8000 and above count as negative, so as "not plain".
            const __m128i low = _mm_cmplt_epi16(units, _mm_set1_epi16(0x20));
            const __m128i high = _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7e));
            const __m128i quote = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'"'));
            const __m128i backslash = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\\'));
            const __m128i special = _mm_or_si128(_mm_or_si128(low, high), _mm_or_si128(quote, backslash));
            // A block with one special unit is left to the code below, which takes one unit before
            // the outer loop tries eight again from the next position.
            if (_mm_movemask_epi8(special) != 0)
                break;
            // Packing narrows each unit to a byte and the low half is stored: 8 bytes for 8 units,
            // well within the 48 reserved for them.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(units, units));
            p += 8;
            s += 8;
        }
        // The fast loop may have used up the text exactly, as with 16 plain units, and reading *s
        // would then go past its end.
        if (s == end)
            break;
#endif
        const char16_t c = *s++;
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *p++ = char(c);
                continue;
            }
            *p++ = '\\';
            switch (c) {
            case u'"':
                *p++ = '"';
                break;
            case u'\\':
                *p++ = '\\';
                break;
            case u'\b':
                *p++ = 'b';
                break;
            case u'\f':
                *p++ = 'f';
                break;
            case u'\n':
                *p++ = 'n';
                break;
            case u'\r':
                *p++ = 'r';
                break;
            case u'\t':
                *p++ = 't';
                break;
            default:
                --p;
                escapeUnit(c);
            }
        } else if (c < 0x800) {
            *p++ = char(0xc0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (!QChar::isSurrogate(c)) {
            *p++ = char(0xe0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && s != end && QChar::isLowSurrogate(*s)) {
            // Two units become four bytes: D83D DE00 is U+1F600 and gives F0 9F 98 80. The low
            // unit is consumed here, so the loop doesn't meet it again as a lone one.
            const char32_t u = QChar::surrogateToUcs4(c, *s++);
            *p++ = char(0xf0 | (u >> 18));
            *p++ = char(0x80 | ((u >> 12) & 0x3f));
            *p++ = char(0x80 | ((u >> 6) & 0x3f));
            *p++ = char(0x80 | (u & 0x3f));
        } else {
            escapeUnit(c);
        }
    }
    *p++ = '"';
    out.advance(p);
}

// Writes the instant in UTC to the whole second, digit by digit, which spares a formatted QString
// for every date. Invalid dates and years that don't fit four digits go through isodate::format
// instead.
void appendDate(Output &out, const QDateTime &instant)
{
    const QDateTime utc = instant.toUTC();
    const QDate day = utc.date();
    const int year = day.year();
    if (!utc.isValid() || year < 0 || year > 9999) {
        appendString(out, isodate::format(instant));
        return;
    }
    const QTime time = utc.time();
    // Two quotes and the 20 characters of a form such as 2024-05-07T09:03:04Z.
    char *p = out.room(22);
    // Fills the field from its last digit backwards, so short values get leading zeros: 7 in two
    // digits gives 07.
    const auto put = [&p](int value, int digits) {
        for (int d = digits - 1; d >= 0; --d) {
            p[d] = char('0' + value % 10);
            value /= 10;
        }
        p += digits;
    };
    *p++ = '"';
    put(year, 4);
    *p++ = '-';
    put(day.month(), 2);
    *p++ = '-';
    put(day.day(), 2);
    *p++ = 'T';
    put(time.hour(), 2);
    *p++ = ':';
    put(time.minute(), 2);
    *p++ = ':';
    put(time.second(), 2);
    *p++ = 'Z';
    *p++ = '"';
    out.advance(p);
}

void appendUuid(Output &out, const QUuid &id)
{
    // The upper-case form without braces that toJson() gives.
    const QByteArray text = id.toByteArray(QUuid::WithoutBraces).toUpper();
    // Hex digits and hyphens need no escaping, so the text skips appendString.
    out.put('"');
    out.put(text.constData(), text.size());
    out.put('"');
}

// The structure of the document: commas, line breaks and indentation as QJsonDocument
// puts them.
class Writer
{
public:
    // Starts at depth 0, before any bracket. The calls must follow the nesting of the JSON: each
    // open matched by its close, and each key followed by one value.
    Writer(Output &out, bool indented)
        : m_out(out)
        , m_indented(indented)
    { }
    // A writer that goes on inside the top-level array, after `cards` cards.
    Writer(Output &out, bool indented, qsizetype cards)
        : m_out(out)
        , m_indented(indented)
        , m_depth(1)
        , m_first(cards == 0)
    { }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // Member names are ours, plain ASCII without anything to escape.
    void key(const char *name)
    {
        separate();
        m_out.put('"');
        m_out.put(name, qsizetype(std::strlen(name)));
        if (m_indented)
            m_out.put("\": ", 3);
        else
            m_out.put("\":", 2);
        // Tells the next separate() that the value belongs on this line, right after the colon.
        m_afterKey = true;
    }
    void string(QStringView value)
    {
        separate();
        appendString(m_out, value);
    }
    void integer(qint64 value)
    {
        separate();
        const QByteArray text = QByteArray::number(value);
        m_out.put(text.constData(), text.size());
    }
    void date(const QDateTime &instant)
    {
        separate();
        appendDate(m_out, instant);
    }
    void uuid(const QUuid &id)
    {
        separate();
        appendUuid(m_out, id);
    }
    void stringList(const QStringList &list)
    {
        beginArray();
        for (const QString &item : list)
            string(item);
        endArray();
    }

private:
    // The bracket is itself a value, so it is separated like one at the outer depth; m_first is
    // set afterwards, for the first member inside.
    void open(char bracket)
    {
        separate();
        m_out.put(bracket);
        ++m_depth;
        m_first = true;
    }
    void close(char bracket)
    {
        --m_depth;
        // An empty array or object closes on the same line, as [] or {}.
        if (!m_first)
            newline();
        m_out.put(bracket);
        // Back in the enclosing level, which now holds at least this value, so whatever follows
        // there needs a comma.
        m_first = false;
    }
    // The comma and line break before a value or key (a value right after its key needs none).
    void separate()
    {
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        if (!m_first)
            m_out.put(',');
        if (m_depth > 0)
            newline();
        m_first = false;
    }
    void newline()
    {
        if (!m_indented)
            return;
        const qsizetype spaces = qsizetype(m_depth) * 4;
        char *p = m_out.room(spaces + 1);
        *p++ = '\n';
        std::memset(p, ' ', size_t(spaces));
        m_out.advance(p + spaces);
    }

    Output &m_out;
    bool m_indented;
    int m_depth = 0;
    bool m_first = true;
    bool m_afterKey = false;
};

void writeCard(Writer &w, const VocabularyCard &card)
{
    // Members in sorted order, as QJsonDocument writes them.
    w.beginObject();
    w.key("chineseDefinition");
    w.string(card.chineseDefinition);
    w.key("createdAt");
    w.date(card.createdAt);
    // An optional member without a value is left out altogether, not written as null.
    if (card.deletedAt) {
        w.key("deletedAt");
        w.date(*card.deletedAt);
    }
    w.key("englishExplanation");
    w.string(card.englishExplanation);
    w.key("examples");
    w.beginArray();
    for (const ExampleSentence &example : card.examples) {
        w.beginObject();
        w.key("chinese");
        w.string(example.chinese);
        w.key("english");
        w.string(example.english);
        w.endObject();
    }
    w.endArray();
    w.key("headword");
    w.string(card.headword);
    w.key("id");
    w.uuid(card.id);
    w.key("itemType");
    w.string(card.itemType);
    if (card.lastReviewedAt) {
        w.key("lastReviewedAt");
        w.date(*card.lastReviewedAt);
    }
    if (card.nextReviewAt) {
        w.key("nextReviewAt");
        w.date(*card.nextReviewAt);
    }
    w.key("partOfSpeech");
    w.string(card.partOfSpeech);
    w.key("pronunciation");
    w.string(card.pronunciation);
    if (card.relatedWords) {
        w.key("relatedWords");
        w.beginObject();
        w.key("antonyms");
        w.stringList(card.relatedWords->antonyms);
        w.key("sameRoot");
        w.stringList(card.relatedWords->sameRoot);
        w.key("synonyms");
        w.stringList(card.relatedWords->synonyms);
        w.endObject();
    }
    w.key("reviewStage");
    w.integer(card.reviewStage);
    w.key("roots");
    w.string(card.roots);
    w.key("schemaVersion");
    w.integer(card.schemaVersion);
    w.key("sourceText");
    w.string(card.sourceText);
    w.key("tags");
    w.stringList(card.tags);
    w.key("updatedAt");
    w.date(card.updatedAt);
    w.key("usageNotes");
    w.string(card.usageNotes);
    w.endObject();
}

// Realistic cards take about 2.3 KB; a buffer that is too small only grows.
constexpr qsizetype expectedCardBytes = 2400;

void writeCard(Writer &w, const RestingCard &card)
{
    // One card made whole at a time: the list never exists unpacked.
    writeCard(w, card.card());
}

// Writes the cards from begin up to end without the outer brackets. A stretch that starts at 0 has
// no leading comma and a later one begins with it, so the pieces can be joined as they are.
template<typename Card> QByteArray writeRange(const QList<Card> &cards, qsizetype begin, qsizetype end, bool indented)
{
    Output out((end - begin) * expectedCardBytes + 16);
    Writer w(out, indented, begin);
    for (qsizetype i = begin; i < end; ++i)
        writeCard(w, cards.at(i));
    return out.take();
}

template<typename Card> QByteArray writeList(const QList<Card> &cards, bool indented)
{
    // A few threads share a large library, each writing its own stretch of the array.
    constexpr qsizetype cardsPerThread = 2000;
    // hardware_concurrency() may give 0, which would put the upper bound of the clamp below its
    // lower one.
    const qsizetype cores = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype threads = std::clamp<qsizetype>(cards.size() / cardsPerThread, 1, std::min<qsizetype>(cores, 4));
    std::vector<QByteArray> parts(static_cast<size_t>(threads));
    // Rounded up so that no card is left over: 7001 cards on three threads give a share of 2334,
    // and the last stretch takes the remaining 2333.
    const qsizetype share = (cards.size() + threads - 1) / threads;
    const auto part = [&](qsizetype t) {
        const qsizetype begin = std::min(cards.size(), t * share);
        // Each thread fills a slot of its own in a vector sized beforehand, so no lock is needed.
        parts[size_t(t)] = writeRange(cards, begin, std::min(cards.size(), begin + share), indented);
    };
    if (threads == 1) {
        part(0);
    } else {
        // The jthreads join when this block ends, so all parts are complete before they are
        // measured below. The calling thread does the first stretch itself.
        std::vector<std::jthread> workers;
        for (qsizetype t = 1; t < threads; ++t)
            workers.emplace_back(part, t);
        part(0);
    }

    qsizetype total = 2;
    for (const QByteArray &piece : parts)
        total += piece.size();
    // Two bytes for the brackets and two for the line breaks around the closing one, so this
    // buffer doesn't have to grow while joining.
    Output out(total + 2);
    out.put('[');
    for (const QByteArray &piece : parts)
        out.put(piece.constData(), piece.size());
    // The break after the opening bracket comes from the first card's own separator. An empty list
    // has neither, and reads [] followed by a line break.
    if (indented && !cards.isEmpty())
        out.put('\n');
    out.put(']');
    if (indented)
        out.put('\n');
    return out.take();
}

} // namespace

// The bytes don't depend on the number of threads, because each stretch's Writer takes up the
// commas and indentation where the one before it stops.
QByteArray CardListWriter::write(const QList<VocabularyCard> &cards, bool indented)
{
    return writeList(cards, indented);
}

// Each thread unpacks a card just before writing it, so at most four whole cards exist here at
// once.
QByteArray CardListWriter::write(const QList<RestingCard> &cards, bool indented)
{
    return writeList(cards, indented);
}

} // namespace kelvark
