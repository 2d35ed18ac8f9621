#include "card/CardListWriter.h"

#include "card/JsonMembers.h"

namespace kelvark {

namespace {

class Writer
{
public:
    explicit Writer(bool indented)
        : m_indented(indented)
    { }

    QString out;

    void beginObject() { open(u'{'); }
    void endObject() { close(u'}'); }
    void beginArray() { open(u'['); }
    void endArray() { close(u']'); }

    void key(QStringView name)
    {
        separate();
        appendString(name);
        out += m_indented ? QStringView(u": ") : QStringView(u":");
        m_afterKey = true;
    }

    void string(QStringView value)
    {
        separate();
        appendString(value);
    }
    void integer(qint64 value)
    {
        separate();
        out += QString::number(value);
    }
    void date(const QDateTime &instant)
    {
        separate();
        appendDate(instant);
    }
    void stringList(const QStringList &list)
    {
        beginArray();
        for (const QString &item : list)
            string(item);
        endArray();
    }

private:
    void open(QChar bracket)
    {
        separate();
        out += bracket;
        ++m_depth;
        m_first = true;
    }
    void close(QChar bracket)
    {
        --m_depth;
        if (!m_first)
            newline();
        out += bracket;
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
            out += u',';
        if (m_depth > 0)
            newline();
        m_first = false;
    }
    void newline()
    {
        if (!m_indented)
            return;
        out += u'\n';
        out.append(QString(qsizetype(m_depth) * 4, u' '));
    }

    void appendString(QStringView value)
    {
        static const char16_t hex[] = u"0123456789abcdef";
        out += u'"';
        qsizetype plainStart = 0;
        const auto flush = [&](qsizetype end) {
            if (end > plainStart)
                out += value.mid(plainStart, end - plainStart);
        };
        for (qsizetype i = 0; i < value.size(); ++i) {
            const char16_t c = value[i].unicode();
            if (c >= 0x20 && c != u'"' && c != u'\\')
                continue;
            flush(i);
            plainStart = i + 1;
            switch (c) {
            case u'"':
                out += QStringView(u"\\\"");
                break;
            case u'\\':
                out += QStringView(u"\\\\");
                break;
            case u'\b':
                out += QStringView(u"\\b");
                break;
            case u'\f':
                out += QStringView(u"\\f");
                break;
            case u'\n':
                out += QStringView(u"\\n");
                break;
            case u'\r':
                out += QStringView(u"\\r");
                break;
            case u'\t':
                out += QStringView(u"\\t");
                break;
            default: {
                const char16_t escaped[] = {u'\\', u'u', u'0', u'0', hex[c >> 4], hex[c & 0xf]};
                out += QStringView(escaped, 6);
            }
            }
        }
        flush(value.size());
        out += u'"';
    }

    void appendDate(const QDateTime &instant)
    {
        const QDateTime utc = instant.toUTC();
        const QDate day = utc.date();
        const QTime time = utc.time();
        const int year = day.year();
        if (year < 0 || year > 9999) {
            out += u'"' + utc.toString(Qt::ISODate) + u'"';
            return;
        }
        char16_t text[22];
        const auto put = [&text](int at, int value, int digits) {
            for (int d = digits - 1; d >= 0; --d) {
                text[at + d] = char16_t(u'0' + value % 10);
                value /= 10;
            }
        };
        text[0] = u'"';
        put(1, year, 4);
        text[5] = u'-';
        put(6, day.month(), 2);
        text[8] = u'-';
        put(9, day.day(), 2);
        text[11] = u'T';
        put(12, time.hour(), 2);
        text[14] = u':';
        put(15, time.minute(), 2);
        text[17] = u':';
        put(18, time.second(), 2);
        text[20] = u'Z';
        text[21] = u'"';
        out += QStringView(text, 22);
    }

    bool m_indented;
    int m_depth = 0;
    bool m_first = true;
    bool m_afterKey = false;
};

void writeCard(Writer &w, const VocabularyCard &card)
{
    // Members in sorted order, as QJsonDocument writes them.
    w.beginObject();
    w.key(u"chineseDefinition");
    w.string(card.chineseDefinition);
    w.key(u"createdAt");
    w.date(card.createdAt);
    if (card.deletedAt) {
        w.key(u"deletedAt");
        w.date(*card.deletedAt);
    }
    w.key(u"englishExplanation");
    w.string(card.englishExplanation);
    w.key(u"examples");
    w.beginArray();
    for (const ExampleSentence &example : card.examples) {
        w.beginObject();
        w.key(u"chinese");
        w.string(example.chinese);
        w.key(u"english");
        w.string(example.english);
        w.endObject();
    }
    w.endArray();
    w.key(u"headword");
    w.string(card.headword);
    w.key(u"id");
    w.string(json::uuidText(card.id));
    w.key(u"itemType");
    w.string(card.itemType);
    if (card.lastReviewedAt) {
        w.key(u"lastReviewedAt");
        w.date(*card.lastReviewedAt);
    }
    if (card.nextReviewAt) {
        w.key(u"nextReviewAt");
        w.date(*card.nextReviewAt);
    }
    w.key(u"partOfSpeech");
    w.string(card.partOfSpeech);
    w.key(u"pronunciation");
    w.string(card.pronunciation);
    if (card.relatedWords) {
        w.key(u"relatedWords");
        w.beginObject();
        w.key(u"antonyms");
        w.stringList(card.relatedWords->antonyms);
        w.key(u"sameRoot");
        w.stringList(card.relatedWords->sameRoot);
        w.key(u"synonyms");
        w.stringList(card.relatedWords->synonyms);
        w.endObject();
    }
    w.key(u"reviewStage");
    w.integer(card.reviewStage);
    w.key(u"roots");
    w.string(card.roots);
    w.key(u"schemaVersion");
    w.integer(card.schemaVersion);
    w.key(u"sourceText");
    w.string(card.sourceText);
    w.key(u"tags");
    w.stringList(card.tags);
    w.key(u"updatedAt");
    w.date(card.updatedAt);
    w.key(u"usageNotes");
    w.string(card.usageNotes);
    w.endObject();
}

} // namespace

QByteArray CardListWriter::write(const QList<VocabularyCard> &cards, bool indented)
{
    Writer w(indented);
    w.out.reserve(cards.size() * 1800);
    w.beginArray();
    for (const VocabularyCard &card : cards)
        writeCard(w, card);
    w.endArray();
    if (indented)
        w.out += u'\n';
    return w.out.toUtf8();
}

} // namespace kelvark
