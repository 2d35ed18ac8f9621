#include "card/CardDocument.h"

#include "card/CardListWriter.h"
#include "card/JsonMembers.h"
#include "support/Error.h"

#include <QJsonArray>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace kelvark::cards {

namespace {

// A text read from JSON holds room for as many UTF-16 units as its UTF-8 form had bytes:
// three times its size for Chinese. Given back, that is about a fifth of a card's memory.
void fitToSize(QString &text)
{
    if (text.capacity() > text.size())
        text.squeeze();
}

void fitToSize(QStringList &texts)
{
    for (QString &text : texts)
        fitToSize(text);
}

void fitToSize(VocabularyCard &card)
{
    for (QString *text : {&card.sourceText, &card.itemType, &card.headword, &card.pronunciation, &card.partOfSpeech,
             &card.chineseDefinition, &card.englishExplanation, &card.roots, &card.usageNotes})
        fitToSize(*text);
    for (ExampleSentence &example : card.examples) {
        fitToSize(example.english);
        fitToSize(example.chinese);
    }
    fitToSize(card.tags);
    if (card.relatedWords) {
        fitToSize(card.relatedWords->sameRoot);
        fitToSize(card.relatedWords->synonyms);
        fitToSize(card.relatedWords->antonyms);
    }
}

// Short texts that many cards repeat (item types, parts of speech, tags, related words)
// are kept once in memory: equal QStrings share their data, which takes about a sixth off
// the cards of a large library.
class TextPool
{
public:
    void share(QString &text)
    {
        if (text.isEmpty() || text.size() > longestShared)
            return;
        const auto known = m_texts.constFind(text);
        if (known != m_texts.cend())
            text = *known;
        else
            m_texts.insert(text);
    }
    void share(QStringList &texts)
    {
        for (QString &text : texts)
            share(text);
    }
    void share(VocabularyCard &card)
    {
        if (card.headword == card.sourceText)
            card.headword = card.sourceText;
        share(card.itemType);
        share(card.partOfSpeech);
        share(card.tags);
        if (card.relatedWords) {
            share(card.relatedWords->sameRoot);
            share(card.relatedWords->synonyms);
            share(card.relatedWords->antonyms);
        }
    }

private:
    static constexpr qsizetype longestShared = 40;
    QSet<QString> m_texts;
};

} // namespace

QJsonDocument parseDocument(const QByteArray &bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw SystemError(SystemError::Domain::Json,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                           "(%1 at offset %2).")
                .arg(error.errorString())
                .arg(error.offset),
            error.error);
    return document;
}

namespace {

bool isJsonBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where each card object of a library document lies, found without parsing the whole
// document into one tree (that tree is as large as the file and lives as long as the
// decoding). Anything unusual gives nullopt, and the document is parsed whole instead,
// so every error reads exactly as the parser words it.
std::optional<std::vector<std::pair<qsizetype, qsizetype>>> objectRanges(const QByteArray &bytes)
{
    // Far deeper than a card; a document nested deeper is left to the parser's own limit.
    constexpr int deepest = 64;
    const char *const data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < size && isJsonBlank(data[i]))
            ++i;
    };
    skipBlanks();
    if (i >= size || data[i] != '[')
        return std::nullopt;
    ++i;
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    skipBlanks();
    if (i < size && data[i] == ']') {
        ++i;
        skipBlanks();
        return i == size ? std::optional(ranges) : std::nullopt;
    }
    for (;;) {
        skipBlanks();
        if (i >= size || data[i] != '{')
            return std::nullopt;
        const qsizetype begin = i;
        int depth = 0;
        bool inString = false;
        for (; i < size; ++i) {
            const char c = data[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                if (++depth > deepest)
                    return std::nullopt;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    break;
            }
        }
        if (i >= size || data[i] != '}')
            return std::nullopt;
        ++i;
        ranges.emplace_back(begin, i);
        skipBlanks();
        if (i >= size)
            return std::nullopt;
        if (data[i] == ']') {
            ++i;
            skipBlanks();
            return i == size ? std::optional(ranges) : std::nullopt;
        }
        if (data[i] != ',')
            return std::nullopt;
        ++i;
    }
}

// The card objects of a library document: each parsed on its own from where it lies, or
// taken from the document parsed whole.
class CardObjects
{
public:
    using Ranges = std::vector<std::pair<qsizetype, qsizetype>>;

    CardObjects(const QByteArray &bytes, Ranges ranges)
        : m_bytes(bytes)
        , m_ranges(std::move(ranges))
    { }
    explicit CardObjects(QJsonArray array)
        : m_array(std::move(array))
    { }

    qsizetype size() const { return m_array ? m_array->size() : qsizetype(m_ranges.size()); }

    // Throws ObjectUnreadable when the text of the object does not parse on its own.
    QJsonValue at(qsizetype index) const
    {
        if (m_array)
            return m_array->at(index);
        const auto [begin, end] = m_ranges[size_t(index)];
        QJsonParseError error;
        const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray::fromRawData(m_bytes.constData() + begin, end - begin), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            throw ObjectUnreadable {};
        return document.object();
    }

    struct ObjectUnreadable {
    };

private:
    QByteArray m_bytes;
    Ranges m_ranges;
    std::optional<QJsonArray> m_array;
};

void decodeAll(const CardObjects &cards, const CardSink &sink)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    sink.begin(cards.size());
    // Reading the cards out of a large document takes as long as parsing it, so a few threads
    // share it. (It helps most at a first start, where every new card lands on fresh pages:
    // the threads fault theirs in side by side.)
    const auto decodeRange = [&sink, &now, &cards](qsizetype begin, qsizetype end) {
        TextPool pool;
        for (qsizetype i = begin; i < end; ++i) {
            const QJsonValue value = cards.at(i);
            if (!value.isObject())
                json::throwTypeMismatch(u"the library", u"cards", u"an array of objects");
            VocabularyCard card = VocabularyCard::fromJson(value.toObject(), now);
            fitToSize(card);
            pool.share(card);
            sink.take(i, std::move(card));
        }
    };
    constexpr qsizetype cardsPerThread = 1000;
    const qsizetype cores = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype threads = std::clamp<qsizetype>(cards.size() / cardsPerThread, 1, std::min<qsizetype>(cores, 4));
    if (threads == 1) {
        decodeRange(0, cards.size());
        return;
    }
    // A bad card fails the list with the error a reading one by one gives: the first one's.
    std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
    {
        std::vector<std::jthread> workers;
        const qsizetype share = (cards.size() + threads - 1) / threads;
        for (qsizetype t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                try {
                    decodeRange(t * share, std::min(cards.size(), (t + 1) * share));
                } catch (...) {
                    errors[static_cast<size_t>(t)] = std::current_exception();
                }
            });
        }
    }
    for (const std::exception_ptr &error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}

} // namespace

QList<VocabularyCard> decodeList(const QByteArray &bytes)
{
    QList<VocabularyCard> list;
    VocabularyCard *places = nullptr;
    decodeList(bytes,
        CardSink {[&](qsizetype count) {
                      list = QList<VocabularyCard>(count);
                      places = list.data();
                  },
            [&places](qsizetype index, VocabularyCard &&card) { places[index] = std::move(card); }});
    return list;
}

void decodeList(const QByteArray &bytes, const CardSink &sink)
{
    // Card by card first: no tree of the whole document is held beside the cards.
    if (std::optional<CardObjects::Ranges> ranges = objectRanges(bytes)) {
        try {
            decodeAll(CardObjects(bytes, std::move(*ranges)), sink);
            return;
        } catch (...) {
            // Whatever is wrong is told as a reading of the whole document tells it (a
            // problem further on may come first there, and the parser names its offset).
        }
    }
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isArray())
        throw SystemError(SystemError::Domain::Json,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                           "(the library is not an array of cards)."));
    decodeAll(CardObjects(document.array()), sink);
}

QByteArray encodeList(const QList<VocabularyCard> &cards, QJsonDocument::JsonFormat format)
{
    return CardListWriter::write(cards, format == QJsonDocument::Indented);
}

VocabularyCard decode(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isObject())
        throw SystemError(SystemError::Domain::Json,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                           "(a card is not an object)."));
    return VocabularyCard::fromJson(document.object());
}

QByteArray encode(const VocabularyCard &card, QJsonDocument::JsonFormat format)
{
    return QJsonDocument(card.toJson()).toJson(format);
}

} // namespace kelvark::cards
