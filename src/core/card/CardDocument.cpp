#include "card/CardDocument.h"

#include "card/CardListWriter.h"
#include "card/JsonMembers.h"
#include "support/Error.h"

#include <QJsonArray>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace kelvark::cards {

namespace {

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

QList<VocabularyCard> decodeList(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isArray())
        throw SystemError(SystemError::Domain::Json,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                           "(the library is not an array of cards)."));
    const QJsonArray array = document.array();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<VocabularyCard> list(array.size());
    VocabularyCard *const decoded = list.data();
    // Reading the cards out of a large document takes as long as parsing it, so a few threads
    // share it, each with its own copy of the (shared) array. (It helps most at a first start,
    // where every new card lands on fresh pages: the threads fault theirs in side by side.)
    const auto decodeRange = [decoded, &now](QJsonArray cards, qsizetype begin, qsizetype end) {
        TextPool pool;
        for (qsizetype i = begin; i < end; ++i) {
            const QJsonValue value = cards.at(i);
            if (!value.isObject())
                json::throwTypeMismatch(u"the library", u"cards", u"an array of objects");
            decoded[i] = VocabularyCard::fromJson(value.toObject(), now);
            pool.share(decoded[i]);
        }
    };
    constexpr qsizetype cardsPerThread = 1000;
    const qsizetype cores = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype threads = std::clamp<qsizetype>(array.size() / cardsPerThread, 1, std::min<qsizetype>(cores, 4));
    if (threads == 1) {
        decodeRange(array, 0, array.size());
        return list;
    }
    // A bad card fails the list with the error a reading one by one gives: the first one's.
    std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
    {
        std::vector<std::jthread> workers;
        const qsizetype share = (array.size() + threads - 1) / threads;
        for (qsizetype t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                try {
                    decodeRange(array, t * share, std::min(array.size(), (t + 1) * share));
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
    return list;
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
