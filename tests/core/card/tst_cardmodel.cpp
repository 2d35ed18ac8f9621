#include "card/CardDocument.h"
#include "card/LookupDraft.h"
#include "card/VocabularyCard.h"
#include "support/Error.h"

#include "core/library/RealisticCards.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <variant>

using namespace kelvark;

namespace {

// A text that does not parse gives an invalid QDateTime and no error, so a typo in a test date
// shows up only in the comparison that uses it.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// The directory comes from a macro that must be a string literal, since it is joined with the
// slash at compile time. A missing file ends the whole run at once, because an empty result would
// look like a decoding error later on.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(KELVARK_CARD_FIXTURES "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// Malformed text, or JSON that is not an object, comes back as an empty object. As an empty object
// is a valid card, a typo in a literal would not be noticed here.
QJsonObject objectOf(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A fixed card for the tests to copy. Neighbouring fields of the same type hold different values,
// so a mix-up shows in a comparison, and each optional member is set, so tests for absent ones
// reset them first.
VocabularyCard fullCard()
{
    VocabularyCard card;
    card.id = QUuid::fromString(QStringLiteral("5b1e7c1a-2f4d-4c38-9e0b-6a1d2c3b4e5f"));
    // The blank in front and the line break at the end are deliberate: the source text must
    // survive reading and writing untrimmed.
    card.sourceText = QStringLiteral(" Concurrent\n");
    card.itemType = QStringLiteral("word");
    card.headword = QStringLiteral("concurrent");
    card.pronunciation = QStringLiteral("/kənˈkʌrənt/");
    card.partOfSpeech = QStringLiteral("adjective");
    card.chineseDefinition = QStringLiteral("同时发生的");
    card.englishExplanation = QStringLiteral("at the same time");
    card.examples = {{QStringLiteral("Two concurrent events."), QStringLiteral("两起同时发生的事件。")},
        {QStringLiteral("No translation."), QString()}};
    card.roots = QStringLiteral("con- + currere");
    card.usageNotes = QStringLiteral("concurrent users / sessions");
    card.tags = {QStringLiteral("computing"), QStringLiteral("学术")};
    // The order is same root, synonyms, antonyms. The empty list in the middle has to come back as
    // an empty list.
    card.relatedWords
        = RelatedWords {{QStringLiteral("concurrence - 同意")}, {}, {QStringLiteral("sequential - 顺序的")}};
    card.deletedAt = utc("2026-03-04T10:00:00Z");
    card.reviewStage = 4;
    card.lastReviewedAt = utc("2026-03-05T08:00:10Z");
    card.nextReviewAt = utc("2026-03-19T08:00:10Z");
    card.createdAt = utc("2026-03-02T09:15:42Z");
    card.updatedAt = utc("2026-03-05T08:00:10Z");
    return card;
}

} // namespace

class CardModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Switches QStandardPaths to its test locations before the first test, so nothing that asks
    // for a standard path ends up in the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Reads three cards that cover the main shapes: one with nearly everything filled in, a
    // deleted one without optional review data, and a phrase with few members.
    void macosFixtureReadsEveryField()
    {
        const QList<VocabularyCard> cards = cards::decodeList(fixture("cards-macos.json"));
        QCOMPARE(cards.size(), 3);

        const VocabularyCard &first = cards[0];
        QCOMPARE(first.schemaVersion, 3);
        // QUuid compares the value and not the text, so the case of the letters does not matter
        // here. How an id is written is checked in the round-trip test.
        QCOMPARE(first.id, QUuid::fromString(QStringLiteral("5B1E7C1A-2F4D-4C38-9E0B-6A1D2C3B4E5F")));
        QCOMPARE(first.sourceText, QStringLiteral("concurrent"));
        QCOMPARE(first.pronunciation, QStringLiteral("/kənˈkʌrənt/"));
        QCOMPARE(first.usageNotes,
            QStringLiteral("常用于 concurrent users / concurrent sessions；与 consecutive（连续的）不同。"));
        QCOMPARE(first.examples.size(), 2);
        QCOMPARE(first.examples[1],
            (ExampleSentence {QStringLiteral("The server can handle concurrent requests."),
                QStringLiteral("服务器可以处理并发请求。")}));
        QVERIFY(first.relatedWords.has_value());
        QCOMPARE(first.relatedWords->sameRoot,
            (QStringList {QStringLiteral("concurrence - 同时发生；同意"), QStringLiteral("concurrently - 同时地")}));
        QCOMPARE(first.relatedWords->antonyms, QStringList {QStringLiteral("sequential - 顺序的")});
        QCOMPARE(first.tags, (QStringList {QStringLiteral("computing"), QStringLiteral("academic")}));
        QCOMPARE(first.reviewStage, 3);
        QVERIFY(!first.deletedAt);
        // The expected date is wrapped in an optional, so a missing date fails the comparison and
        // is not dereferenced.
        QCOMPARE(first.lastReviewedAt, std::optional(utc("2026-03-05T08:00:10Z")));
        QCOMPARE(first.nextReviewAt, std::optional(utc("2026-03-12T08:00:10Z")));
        QCOMPARE(first.createdAt, utc("2026-03-02T09:15:42Z"));
        QCOMPARE(first.updatedAt, utc("2026-03-05T08:00:10Z"));

        const VocabularyCard &deleted = cards[1];
        QCOMPARE(deleted.itemType, QStringLiteral("sentence"));
        QCOMPARE(deleted.deletedAt, std::optional(utc("2026-03-04T10:00:00Z")));
        // Absent members must stay absent and not turn into empty related words or invalid dates.
        QVERIFY(!deleted.relatedWords && !deleted.lastReviewedAt && !deleted.nextReviewAt);
        QCOMPARE(deleted.usageNotes, QStringLiteral("dawn on sb 表示“某人开始明白”，主语常为 it。"));

        const VocabularyCard &phrase = cards[2];
        QCOMPARE(phrase.itemType, QStringLiteral("phrase"));
        QCOMPARE(phrase.examples, (QList<ExampleSentence> {{QStringLiteral("The project is still in progress."), {}}}));
        QVERIFY(phrase.tags.isEmpty());
        QVERIFY(!phrase.lastReviewedAt);
        QCOMPARE(phrase.nextReviewAt, std::optional(utc("2026-02-28T12:00:00Z")));

        // What we write reads back as the same cards.
        QCOMPARE(cards::decodeList(cards::encodeList(cards)), cards);
    }

    // Records of schema version 1 lack members that later ones have. Reading fills them in, and
    // the card then behaves like any other.
    void legacyFixtureTakesDefaults()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const QList<VocabularyCard> cards = cards::decodeList(fixture("cards-legacy.json"));
        QCOMPARE(cards.size(), 2);

        const VocabularyCard &first = cards[0];
        QCOMPARE(first.schemaVersion, 1);
        QVERIFY(!first.id.isNull());
        QCOMPARE(first.itemType, QStringLiteral("word"));
        QCOMPARE(first.headword, QStringLiteral("serendipity"));
        QCOMPARE(first.reviewStage, 0);
        // Old and new forms stand side by side in one list: the first example comes back without a
        // translation, the second with both texts.
        QCOMPARE(first.examples,
            (QList<ExampleSentence> {{QStringLiteral("Finding that book was pure serendipity."), {}},
                {QStringLiteral("It was serendipity."), QStringLiteral("那纯属机缘巧合。")}}));
        QCOMPARE(first.createdAt, utc("2025-11-01T10:00:00Z"));
        // Without an update time of its own, a card takes its creation time, so the two must be
        // equal to the millisecond.
        QCOMPARE(first.updatedAt, first.createdAt);
        QVERIFY(!first.relatedWords);

        const VocabularyCard &second = cards[1];
        QVERIFY(!second.id.isNull());
        // Both cards need ids of their own. A shared default would make them the same card
        // wherever ids are used as keys.
        QVERIFY(second.id != first.id);
        QCOMPARE(second.headword, QStringLiteral("Ubiquitous"));
        QCOMPARE(second.itemType, QStringLiteral("idiom"));
        QCOMPARE(second.reviewStage, 7);
        QCOMPARE(
            second.relatedWords, std::optional(RelatedWords {{}, {QStringLiteral("omnipresent - 无所不在的")}, {}}));
        QCOMPARE(second.updatedAt, utc("2025-11-03T10:00:00Z"));
        QVERIFY(second.pronunciation.isEmpty() && second.tags.isEmpty());
        QVERIFY(QDateTime::currentDateTimeUtc() >= before);
    }

    // The least a record can hold. The source text also serves as headword, an explicit null
    // counts as missing, and the texts, lists and dates not given take their defaults.
    void cardWithOnlySourceText()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const VocabularyCard card = VocabularyCard::fromJson(objectOf(R"({"sourceText":"abide","deletedAt":null})"));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        // A record without a version is read as version 1, whereas a card built in code starts
        // with currentSchemaVersion.
        QCOMPARE(card.schemaVersion, 1);
        QVERIFY(!card.id.isNull());
        QCOMPARE(card.headword, QStringLiteral("abide"));
        QCOMPARE(card.itemType, QStringLiteral("word"));
        QVERIFY(card.examples.isEmpty() && card.tags.isEmpty() && card.chineseDefinition.isEmpty());
        QVERIFY(!card.relatedWords && !card.deletedAt && !card.lastReviewedAt && !card.nextReviewAt);
        // The missing creation time becomes the moment of reading, which must lie between the two
        // clock readings taken around the call.
        QVERIFY(card.createdAt >= before && card.createdAt <= after);
        QCOMPARE(card.updatedAt, card.createdAt);
        QCOMPARE(card.reviewStage, 0);
        // An empty object is a card as well, and the id is fresh each time.
        QVERIFY(VocabularyCard::fromJson({}).id != VocabularyCard::fromJson({}).id);
    }

    // A negative stage is raised to 0 on reading, but a high one such as 12 is kept as it stands.
    // Numbers with a zero fraction pass as whole; 2.5 is refused in the next test.
    void reviewStageReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("negative read as 0") << QByteArray(R"({"reviewStage":-3})") << qint64(0);
        QTest::newRow("positive kept") << QByteArray(R"({"reviewStage":7})") << qint64(7);
        QTest::newRow("above the table kept") << QByteArray(R"({"reviewStage":12})") << qint64(12);
        QTest::newRow("whole float accepted") << QByteArray(R"({"reviewStage":2.0})") << qint64(2);
        QTest::newRow("null is missing") << QByteArray(R"({"reviewStage":null})") << qint64(0);
    }
    void reviewStageReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, expected);
        QCOMPARE(VocabularyCard::fromJson(QJsonDocument::fromJson(json).object()).reviewStage, expected);
    }

    // Each row has one member whose type or text is wrong. Such a member must fail the record and
    // not fall back to a default, as a missing one does.
    void mistypedMemberFailsTheRecord_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("stage as text") << QByteArray(R"({"reviewStage":"3"})");
        QTest::newRow("stage with a fraction") << QByteArray(R"({"reviewStage":2.5})");
        QTest::newRow("version as bool") << QByteArray(R"({"schemaVersion":true})");
        QTest::newRow("headword as number") << QByteArray(R"({"headword":5})");
        QTest::newRow("tag not a string") << QByteArray(R"({"tags":["a",1]})");
        QTest::newRow("tags as a string") << QByteArray(R"({"tags":"a"})");
        QTest::newRow("example as number") << QByteArray(R"({"examples":[3]})");
        QTest::newRow("example member mistyped") << QByteArray(R"({"examples":[{"english":["x"]}]})");
        QTest::newRow("examples as object") << QByteArray(R"({"examples":{"english":"x"}})");
        QTest::newRow("related words as array") << QByteArray(R"({"relatedWords":[]})");
        QTest::newRow("synonyms as string") << QByteArray(R"({"relatedWords":{"synonyms":"x"}})");
        QTest::newRow("id not a uuid") << QByteArray(R"({"id":"not-a-uuid"})");
        // QUuid itself accepts the form with braces, so the reader has to be stricter than a plain
        // conversion.
        QTest::newRow("id with braces") << QByteArray(R"({"id":"{5B1E7C1A-2F4D-4C38-9E0B-6A1D2C3B4E5F}"})");
        QTest::newRow("id as number") << QByteArray(R"({"id":42})");
        QTest::newRow("date not ISO") << QByteArray(R"({"createdAt":"yesterday"})");
        QTest::newRow("date as number") << QByteArray(R"({"updatedAt":1700000000})");
        // The form is right, but February has no 30th day. An optional date must fail as well and
        // not be read as absent.
        QTest::newRow("deletedAt impossible day") << QByteArray(R"({"deletedAt":"2026-02-30T10:00:00Z"})");
    }
    void mistypedMemberFailsTheRecord()
    {
        QFETCH(QByteArray, json);
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        // Guards the rows themselves: a JSON text with a typo would parse to an empty object,
        // which decodes without complaint and would blame the reader for a mistake in the row.
        QVERIFY(!object.isEmpty());
        // Written out as try and catch, since the domain and the message are checked too and not
        // just the type of the exception.
        try {
            VocabularyCard::fromJson(object);
            QFAIL("decoded a mistyped card");
        } catch (const SystemError &error) {
            QCOMPARE(error.domain(), SystemError::Domain::Json);
            QVERIFY(!error.errorDescription().isEmpty());
        }
        // The same member inside a library file fails the whole file.
        const QByteArray file = "[{\"sourceText\":\"ok\"}," + json + "]";
        // The card in front of the bad one is fine, so this also shows that no partial list is
        // returned.
        QVERIFY_THROWS_EXCEPTION(SystemError, cards::decodeList(file));
    }

    void dateForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: not a date
        QTest::newRow("canonical") << QStringLiteral("2026-03-05T08:00:10Z") << QStringLiteral("2026-03-05T08:00:10Z");
        QTest::newRow("leap day") << QStringLiteral("2028-02-29T23:59:59Z") << QStringLiteral("2028-02-29T23:59:59Z");
        // 16:00:10 at eight hours ahead of UTC is 08:00:10 UTC, and dates are written in UTC
        // whatever offset they were read with.
        QTest::newRow("offset") << QStringLiteral("2026-03-05T16:00:10+08:00")
                                << QStringLiteral("2026-03-05T08:00:10Z");
        // The fraction is accepted on reading but does not appear in the text written back, as
        // that has whole seconds only.
        QTest::newRow("fraction") << QStringLiteral("2026-03-05T08:00:10.5Z") << QStringLiteral("2026-03-05T08:00:10Z");
        QTest::newRow("no leap day") << QStringLiteral("2026-02-29T10:00:00Z") << QString();
        QTest::newRow("month 13") << QStringLiteral("2026-13-01T10:00:00Z") << QString();
        QTest::newRow("hour 24") << QStringLiteral("2026-03-05T24:00:00Z") << QString();
        QTest::newRow("second 60") << QStringLiteral("2026-03-05T08:00:60Z") << QString();
        QTest::newRow("letters in digits") << QStringLiteral("2026-0a-05T08:00:10Z") << QString();
        QTest::newRow("no zone") << QStringLiteral("2026-03-05T08:00:10") << QString();
        QTest::newRow("date only") << QStringLiteral("2026-03-05") << QString();
        QTest::newRow("last second") << QStringLiteral("9999-12-31T23:59:59Z")
                                     << QStringLiteral("9999-12-31T23:59:59Z");
        QTest::newRow("first second") << QStringLiteral("0001-01-01T00:00:00Z")
                                      << QStringLiteral("0001-01-01T00:00:00Z");
        // Dates an offset moves out of the four-digit years could not be written back.
        QTest::newRow("offset past year 9999") << QStringLiteral("9999-12-31T23:59:59-01:00") << QString();
        // 00:30 at one hour ahead of UTC is 23:30 UTC of the day before, which falls before the
        // year 1.
        QTest::newRow("offset before year 1") << QStringLiteral("0001-01-01T00:30:00+01:00") << QString();
    }
    void dateForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QJsonObject object {{QStringLiteral("createdAt"), text}};
        // An empty expected text marks a form that must be refused; the rest of the test deals
        // with readable dates.
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(SystemError, VocabularyCard::fromJson(object));
            return;
        }
        const VocabularyCard card = VocabularyCard::fromJson(object);
        // The date must be held as UTC even if the text had an offset, or later conversions would
        // depend on how it happened to be written.
        QCOMPARE(card.createdAt.timeSpec(), Qt::UTC);
        QCOMPARE(card.toJson().value(QLatin1String("createdAt")).toString(), expected);
        // Whatever is read is written so that it reads back.
        const QList<VocabularyCard> reread = cards::decodeList(cards::encodeList({card}));
        QCOMPARE(reread.first().toJson().value(QLatin1String("createdAt")).toString(), expected);
    }

    // Drafts follow the same rule as cards: null as a member counts as missing, but null as an
    // element of the examples list is an error, since there is no example to take from it.
    void draftMistypedMemberFails()
    {
        QVERIFY_THROWS_EXCEPTION(SystemError, LookupDraft::fromJson(objectOf(R"({"itemType":1})")));
        QVERIFY_THROWS_EXCEPTION(SystemError, LookupDraft::fromJson(objectOf(R"({"examples":[null]})")));
        const LookupDraft draft = LookupDraft::fromJson(objectOf(R"({"itemType":"idiom","headword":null})"));
        QCOMPARE(draft.itemType, QStringLiteral("idiom"));
        QCOMPARE(LookupDraft::fromJson({}).itemType, QStringLiteral("word"));
        QVERIFY(!LookupDraft::fromJson({}).relatedWords);
    }

    // Input that is no list of cards at all must throw. Returning an empty list would look like an
    // empty library.
    void documentErrors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("truncated") << QByteArray(R"([{"sourceText":"abide")");
        QTest::newRow("object, not array") << QByteArray(R"({"sourceText":"abide"})");
        QTest::newRow("array of strings") << QByteArray(R"(["abide"])");
        // The length is given because the text starts with a NUL. Four raw bytes, the seven
        // letters and the closing NUL of the literal make 12.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x01garbage", 12);
        // The array in front is complete and valid, so the reader has to look at the input up to
        // its end to notice the rest.
        QTest::newRow("trailing garbage") << QByteArray(R"([] x)");
    }
    void documentErrors()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(SystemError, cards::decodeList(bytes));
    }

    // Cards are read one object at a time from where they lie in the file; what comes out,
    // cards or the error's text, is what a reading of the whole document gives.
    void readingCardByCardMatchesTheWholeDocument_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray card = R"({"sourceText":"abide","tags":["cet6"]})";
        QTest::newRow("blank lines and tabs between cards")
            << QByteArray("\r\n [\n\t" + card + " ,\n\n" + card + "\t]\n\n");
        QTest::newRow("brackets, braces and escaped quotes in texts")
            << QByteArray("[{\"sourceText\":\"a } ] [ { \\\" \\\\\",\"headword\":\"\\\\\"},"
                          "{\"sourceText\":\"}{\",\"usageNotes\":\"\\\"]\\\"\"}]");
        QTest::newRow("nested members") << QByteArray(
            R"([{"sourceText":"x","examples":[{"english":"[1]","chinese":"{2}"}],"relatedWords":{"synonyms":["y"]}}])");
        QTest::newRow("empty array with blanks") << QByteArray(" [ \n ] ");
        QTest::newRow("a mistyped card before a broken one")
            << QByteArray(R"([{"sourceText":"a","tags":"x"},{"sourceText":"b",}])");
        QTest::newRow("a broken card") << QByteArray(R"([{"sourceText":"a"},{"sourceText" "b"}])");
        QTest::newRow("mismatched brackets") << QByteArray(R"([{"sourceText":"a","tags":["x"}])");
        QTest::newRow("a number among the cards") << QByteArray(R"([{"sourceText":"a"},7])");
        QTest::newRow("trailing garbage") << QByteArray(card).prepend('[').append("] x");
        QTest::newRow("missing comma") << QByteArray(card).prepend('[').append(card).append(']');
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[" + card + "]");
        QTest::newRow("invalid UTF-8 in a text") << QByteArray("[{\"sourceText\":\"a\xff\"}]");
        QTest::newRow("escaped lone surrogate") << QByteArray("[{\"sourceText\":\"\\ud800\"}]");
        QTest::newRow("duplicate member") << QByteArray(R"([{"sourceText":"a","sourceText":"b"}])");
    }
    void readingCardByCardMatchesTheWholeDocument()
    {
        QFETCH(QByteArray, bytes);
        const auto wholeDocument = [&bytes]() -> std::variant<QList<VocabularyCard>, QString> {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
            if (error.error != QJsonParseError::NoError)
                return error.errorString() + QStringLiteral(" at offset %1").arg(error.offset);
            if (!document.isArray())
                return QStringLiteral("not an array");
            QList<VocabularyCard> list;
            try {
                for (const QJsonValue value : document.array()) {
                    if (!value.isObject())
                        return QStringLiteral("not an object");
                    list.append(VocabularyCard::fromJson(value.toObject()));
                }
            } catch (const SystemError &failure) {
                return failure.errorDescription();
            }
            return list;
        };
        const std::variant<QList<VocabularyCard>, QString> expected = wholeDocument();
        try {
            const QList<VocabularyCard> read = cards::decodeList(bytes);
            if (const QString *why = std::get_if<QString>(&expected))
                QFAIL(qPrintable(QStringLiteral("read, where the whole document gives: ") + *why));
            const QList<VocabularyCard> &whole = std::get<QList<VocabularyCard>>(expected);
            QCOMPARE(read.size(), whole.size());
            // Members a card without them is given anew at each reading are left out.
            const auto lasting = [](const VocabularyCard &card) {
                QJsonObject object = card.toJson();
                for (const char *member : {"id", "createdAt", "updatedAt"})
                    object.remove(QLatin1String(member));
                return object;
            };
            for (qsizetype i = 0; i < read.size(); ++i)
                QCOMPARE(lasting(read.at(i)), lasting(whole.at(i)));
        } catch (const SystemError &failure) {
            QVERIFY2(std::holds_alternative<QString>(expected), qPrintable(failure.errorDescription()));
            const QString why = std::get<QString>(expected);
            if (why == QStringLiteral("not an array"))
                QVERIFY(failure.errorDescription().contains(QStringLiteral("not an array of cards")));
            else if (why == QStringLiteral("not an object"))
                QVERIFY(failure.errorDescription().contains(QStringLiteral("member \"cards\"")));
            else
                QVERIFY2(failure.errorDescription().contains(why), qPrintable(failure.errorDescription()));
        }
    }

    // A library's cards hold no more room than their texts need, whatever their script
    // (a text read from UTF-8 is otherwise made three times the size of its Chinese).
    void readTextsHoldOnlyTheirSize()
    {
        VocabularyCard card = fullCard();
        const QString chinese = QStringLiteral("同时发生的；并发的");
        for (QString *text : {&card.sourceText, &card.headword, &card.pronunciation, &card.partOfSpeech,
                 &card.chineseDefinition, &card.englishExplanation, &card.roots, &card.usageNotes})
            *text += chinese;
        card.examples = {{QStringLiteral("They met."), chinese}};
        card.tags = {chinese};
        card.relatedWords = RelatedWords {{chinese}, {chinese}, {chinese}};
        const VocabularyCard read = cards::decodeList(cards::encodeList({card})).constFirst();
        QCOMPARE(read, card);
        QStringList texts {read.sourceText, read.headword, read.pronunciation, read.partOfSpeech,
            read.chineseDefinition, read.englishExplanation, read.roots, read.usageNotes, read.examples[0].chinese};
        texts += read.tags + read.relatedWords->sameRoot + read.relatedWords->synonyms + read.relatedWords->antonyms;
        for (const QString &text : texts)
            QVERIFY2(text.capacity() <= text.size(), qPrintable(text));
    }

    // Large lists are read by several threads: order and errors must be those of a reading
    // one card after the other.
    void largeListsReadAsOneByOne_data()
    {
        QTest::addColumn<QList<int>>("badCards");
        QTest::addColumn<QString>("firstBadMember");
        QTest::newRow("all good") << QList<int> {} << QString();
        QTest::newRow("one bad card at the end") << QList<int> {4999} << QStringLiteral("tags");
        // The bad cards are listed in reverse on purpose. Card 1250 comes first in the file, so
        // its reviewStage must be reported and not the tags of card 3900, whichever thread is done
        // first.
        QTest::newRow("bad cards in two threads' shares") << QList<int> {3900, 1250} << QStringLiteral("reviewStage");
        // The minus sign marks index 2600 as a string in place of a card. The error then names the
        // list itself, as there is no card member to blame.
        QTest::newRow("a string among the cards") << QList<int> {-2600} << QStringLiteral("cards");
    }
    void largeListsReadAsOneByOne()
    {
        QFETCH(QList<int>, badCards);
        QFETCH(QString, firstBadMember);
        QJsonArray array;
        for (int i = 0; i < 5000; ++i) {
            VocabularyCard card = fullCard();
            // Every card gets an id and a source text of its own. The number in the text later
            // shows whether the order was kept.
            card.id = QUuid::createUuid();
            card.sourceText = QStringLiteral("word%1").arg(i);
            array.append(card.toJson());
        }
        // Card 1250 gets a mistyped reviewStage, 3900 and 4999 mistyped tags, a negative
        // index puts a plain string in that place.
        for (int bad : badCards) {
            if (bad < 0) {
                array[-bad] = QStringLiteral("not a card");
                continue;
            }
            // toObject returns a copy, so the changed object has to be stored back into the array
            // at the end of the loop.
            QJsonObject object = array.at(bad).toObject();
            if (bad == 1250)
                object[QStringLiteral("reviewStage")] = QStringLiteral("two");
            else
                object[QStringLiteral("tags")] = QStringLiteral("not a list");
            array[bad] = object;
        }
        const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
        if (firstBadMember.isEmpty()) {
            const QList<VocabularyCard> read = cards::decodeList(bytes);
            QCOMPARE(read.size(), 5000);
            // The samples include both ends and pairs on either side of a round number, 999 and
            // 1000 or 2499 and 2500, where shares put together in the wrong order would be likely
            // to show.
            for (int i : {0, 999, 1000, 2499, 2500, 4999})
                QCOMPARE(read.at(i).sourceText, QStringLiteral("word%1").arg(i));
            return;
        }
        try {
            cards::decodeList(bytes);
            QFAIL("a bad card must fail the list");
        } catch (const SystemError &error) {
            // The message must name the member in quotes, such as member "reviewStage". This tells
            // which of several bad cards was reported.
            QVERIFY2(error.errorDescription().contains(QStringLiteral("member \"%1\"").arg(firstBadMember)),
                qPrintable(error.errorDescription()));
        }
    }

    // Texts many cards repeat are held once.
    void repeatedTextsAreHeldOnce()
    {
        VocabularyCard first = fullCard();
        first.tags = {QStringLiteral("academic"), QStringLiteral("CET-6")};
        VocabularyCard second = first;
        second.id = QUuid::createUuid();
        second.sourceText = QStringLiteral("endure");
        second.headword = QStringLiteral("endure");
        // The only tag here is the second tag of the first card, so sharing has to work across
        // different positions in the lists.
        second.tags = {QStringLiteral("CET-6")};
        // The copy made above already shares its strings with the first card. Going through bytes
        // breaks that, so any sharing found afterwards was set up by the reader.
        const QList<VocabularyCard> read = cards::decodeList(cards::encodeList({first, second}));
        QCOMPARE(read.at(0).tags, first.tags);
        QCOMPARE(read.at(1).tags, second.tags);
        // Equal pointers mean that both strings use one buffer; comparing the texts would not show
        // this.
        QCOMPARE(read.at(1).tags.at(0).constData(), read.at(0).tags.at(1).constData());
        QCOMPARE(read.at(1).itemType.constData(), read.at(0).itemType.constData());
        // Sharing also works within one card, where headword and source text are both "endure".
        QCOMPARE(read.at(1).headword.constData(), read.at(1).sourceText.constData());
        // The counter-check: different texts must not end up in the same buffer.
        QVERIFY(read.at(0).sourceText.constData() != read.at(1).sourceText.constData());
    }

    // Encodes a full card and decodes it again, then looks at the written form. The id was read in
    // small letters and must be written in capitals.
    void roundTripKeepsEverything()
    {
        const VocabularyCard card = fullCard();
        const QByteArray bytes = cards::encode(card);
        QCOMPARE(cards::decode(bytes), card);
        QCOMPARE(qHash(cards::decode(bytes)), qHash(card));
        const QJsonObject object = card.toJson();
        QCOMPARE(object.value(QLatin1String("id")).toString(), QStringLiteral("5B1E7C1A-2F4D-4C38-9E0B-6A1D2C3B4E5F"));
        QCOMPARE(object.value(QLatin1String("createdAt")).toString(), QStringLiteral("2026-03-02T09:15:42Z"));
        // One member for each of the 20 fields, as the card has its optional ones set. A new field
        // has to be added to this count and to the count of 16 for a card without them.
        QCOMPARE(object.size(), 20);
    }

    void listWriterMatchesTheObjectForm_data()
    {
        QTest::addColumn<bool>("indented");
        QTest::newRow("indented") << true;
        QTest::newRow("compact") << false;
    }
    void listWriterMatchesTheObjectForm()
    {
        QFETCH(bool, indented);
        // Gathers what a writer easily gets wrong: characters that need escapes, empty lists, a
        // large number and a year with a leading zero.
        VocabularyCard tricky = fullCard();
        tricky.sourceText = QStringLiteral("quote \" backslash \\ slash / tab \t nl \n cr \r bell \a nul ")
            + QChar(u'\0') + QStringLiteral(" \x1f del \x7f emoji \U0001F600 中文");
        tricky.tags = {};
        tricky.examples = {};
        // Present but empty, which is not the same as absent: the member must be written and must
        // come back as a value.
        tricky.relatedWords = RelatedWords {};
        // Too large for 32 bits but well below 2 to the power of 53, so it stays exact even when
        // JSON numbers are held as doubles.
        tricky.reviewStage = 123456789012;
        tricky.createdAt = utc("0999-01-02T03:04:05Z");
        // Lacks three of the optional members, so cards with and without them stand in the same
        // list.
        VocabularyCard bare = fullCard();
        bare.relatedWords.reset();
        bare.deletedAt.reset();
        bare.nextReviewAt.reset();
        const QList<VocabularyCard> list {fullCard(), tricky, bare};
        QJsonArray expected;
        for (const VocabularyCard &card : list)
            expected.append(card.toJson());
        const QByteArray written = cards::encodeList(list, indented ? QJsonDocument::Indented : QJsonDocument::Compact);
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(written, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Compares the parsed content and not the bytes, so neither layout nor the choice of
        // escapes matters here; the next test compares those.
        QCOMPARE(parsed.array(), expected);
        // Line breaks inside texts are written as escapes, so a raw one can come only from the
        // layout. The compact form must therefore have none, although the source texts contain
        // some.
        QCOMPARE(written.contains('\n'), indented);
        QCOMPARE(cards::decodeList(written), list);
        // An empty list is the array without anything in it, and the default format must read back
        // as an empty list too.
        QCOMPARE(cards::encodeList({}, QJsonDocument::Compact), QByteArray("[]"));
        QCOMPARE(cards::decodeList(cards::encodeList({})), QList<VocabularyCard>());
    }

    // The library file is byte for byte what QJsonDocument writes for the cards' objects (but
    // for empty arrays, which the library has always written as "[]" on one line), so files
    // written before and after stay alike.
    void listWriterWritesQJsonDocumentsBytes_data()
    {
        // Four lists, each in both formats, give eight rows. They are only written and compared,
        // so they may hold values that would not come back unchanged from reading.
        QTest::addColumn<QList<VocabularyCard>>("list");
        QTest::addColumn<bool>("indented");
        VocabularyCard tricky = fullCard();
        tricky.sourceText = QStringLiteral("quote \" backslash \\ tab \t nl \n cr \r nul ") + QChar(u'\0')
            + QStringLiteral(" \x1f del \x7f emoji \U0001F600 中文 café e\u0301 \u2028 \uFFFF");
        // Surrogates without their partner are kept as escapes, not replaced.
        tricky.headword = QStringLiteral("lone ") + QChar(char16_t(0xD83D)) + QStringLiteral(" and ")
            + QChar(char16_t(0xDE00)) + QChar(char16_t(0xDE00)) + QChar(char16_t(0xD83D));
        tricky.tags = {QString(), QStringLiteral("标签")};
        // Written as it stands. A negative stage is raised to 0 only on reading, which this test
        // does not do.
        tricky.reviewStage = -5;
        VocabularyCard oddDates = fullCard();
        oddDates.createdAt = utc("0999-01-02T03:04:05Z");
        // An invalid date where the field is not optional: the list writer must do the same with
        // it as toJson does.
        oddDates.updatedAt = QDateTime();
        // A year of five digits does not fit the usual form, so both ways of writing have to agree
        // on what becomes of it.
        oddDates.deletedAt = QDateTime(QDate(12000, 1, 1), QTime(0, 0), Qt::UTC);
        const QList<VocabularyCard> realistic = test::realisticCards(1500);
        for (const bool indented : {true, false}) {
            const char *format = indented ? "indented" : "compact";
            QTest::addRow("realistic library, %s", format) << realistic << indented;
            QTest::addRow("escapes and surrogates, %s", format) << QList<VocabularyCard> {tricky} << indented;
            QTest::addRow("dates out of the usual range, %s", format) << QList<VocabularyCard> {oddDates} << indented;
            QTest::addRow("empty library, %s", format) << QList<VocabularyCard> {} << indented;
        }
    }
    void listWriterWritesQJsonDocumentsBytes()
    {
        QFETCH(QList<VocabularyCard>, list);
        QFETCH(bool, indented);
        QJsonArray objects;
        for (const VocabularyCard &card : list)
            objects.append(card.toJson());
        const auto format = indented ? QJsonDocument::Indented : QJsonDocument::Compact;
        QByteArray expected = QJsonDocument(objects).toJson(format);
        // QJsonDocument puts a line break and indentation between the brackets of an empty array,
        // which is reduced to "[]" here. The pattern cannot hit the inside of a text, since line
        // breaks there are written as escapes.
        if (indented)
            expected = QString::fromUtf8(expected)
                           .replace(QRegularExpression(QStringLiteral("\\[\n *\\]")), QStringLiteral("[]"))
                           .toUtf8();
        const QByteArray written = cards::encodeList(list, format);
        // With 1500 cards a plain comparison would say little, so the first differing byte is
        // looked up. The message shows up to 80 bytes, starting 40 before it or at 0 if it lies
        // closer to the start, and percent encoding makes control characters visible. If one text
        // is the beginning of the other, the search stops at the end of the shorter one.
        if (written != expected) {
            qsizetype at = 0;
            while (at < written.size() && at < expected.size() && written[at] == expected[at])
                ++at;
            QFAIL(qPrintable(
                QStringLiteral("differs at byte %1: %2 | %3")
                    .arg(at)
                    .arg(QString::fromUtf8(written.mid(std::max<qsizetype>(0, at - 40), 80).toPercentEncoding()),
                        QString::fromUtf8(expected.mid(std::max<qsizetype>(0, at - 40), 80).toPercentEncoding()))));
        }
    }

    // An absent optional member is left out of the JSON and not written as null, although null
    // would be read the same way.
    void absentOptionalsAreNotWritten()
    {
        VocabularyCard card = fullCard();
        card.relatedWords.reset();
        card.deletedAt.reset();
        card.lastReviewedAt.reset();
        card.nextReviewAt.reset();
        const QByteArray bytes = cards::encode(card);
        QVERIFY(!bytes.contains("null"));
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        for (const char *name : {"relatedWords", "deletedAt", "lastReviewedAt", "nextReviewAt"})
            QVERIFY2(!object.contains(QLatin1String(name)), name);
        // The full card has 20 members, and the four that were reset leave 16.
        QCOMPARE(object.size(), 16);
        QVERIFY(!cards::decode(bytes).isDeleted());
        QCOMPARE(cards::decode(bytes), card);

        LookupDraft draft = LookupDraft::fromCard(card);
        QVERIFY(!draft.toJson().contains(QLatin1String("relatedWords")));
        // A draft has 11 fields, and without related words 10 of them are written. Empty texts and
        // lists are not left out.
        QCOMPARE(draft.toJson().size(), 10);
    }

    // Dates are written in whole seconds, so a card with 42.875 s comes back with 42 s. Such a
    // card is not equal to what is read back; the fraction is cut off, not rounded up to 43.
    void fractionsOfASecondAreDropped()
    {
        VocabularyCard card = fullCard();
        card.createdAt = utc("2026-03-02T09:15:42.875Z");
        card.updatedAt = card.createdAt;
        const VocabularyCard read = cards::decode(cards::encode(card));
        QCOMPARE(card.toJson().value(QLatin1String("createdAt")).toString(), QStringLiteral("2026-03-02T09:15:42Z"));
        QVERIFY(read.createdAt != card.createdAt);
        QVERIFY(qAbs(read.createdAt.msecsTo(card.createdAt)) < 1000);
    }

    void exampleShapes()
    {
        // The four shapes an example can have: a bare text, which becomes the English side, an
        // object with both members, one with the Chinese member alone, and an empty object.
        const QJsonArray mixed
            = QJsonDocument::fromJson(R"(["a", {"english":"b","chinese":"乙"}, {"chinese":"丙"}, {}])").array();
        QList<ExampleSentence> read;
        for (const QJsonValue &value : mixed)
            read.append(ExampleSentence::fromJson(value));
        QCOMPARE(read,
            (QList<ExampleSentence> {{QStringLiteral("a"), {}}, {QStringLiteral("b"), QStringLiteral("乙")},
                {{}, QStringLiteral("丙")}, {}}));
        // Written back always as objects with both members.
        QCOMPARE(read[0].toJson(), objectOf(R"({"english":"a","chinese":""})"));
    }

    void exampleText_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("markdown");
        QTest::newRow("with chinese") << QStringLiteral("It works.") << QStringLiteral("它有效。") << false
                                      << QStringLiteral("- It works.\n  它有效。");
        // A translation of blanks counts as none, so the markdown has no second line.
        QTest::newRow("blank chinese") << QStringLiteral("It works.") << QStringLiteral("  \n") << false
                                       << QStringLiteral("- It works.");
        // Blanks decide only whether something is there; the texts themselves are written
        // untrimmed. " Go. " after the "- " gives two blanks in a row, and " 走 " after the
        // indentation of two gives three.
        QTest::newRow("untrimmed values written")
            << QStringLiteral(" Go. ") << QStringLiteral(" 走 ") << false << QStringLiteral("-  Go. \n   走 ");
        // The wide blank U+3000 counts as a blank too. The English line is still written for an
        // empty example, so callers that do not want it have to ask isEmpty first.
        QTest::newRow("only blanks") << QStringLiteral(" \t") << QStringLiteral("\u3000") << true
                                     << QStringLiteral("-  \t");
    }
    void exampleText()
    {
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QFETCH(bool, empty);
        QFETCH(QString, markdown);
        const ExampleSentence sentence {english, chinese};
        QCOMPARE(sentence.isEmpty(), empty);
        QCOMPARE(sentence.markdownText(), markdown);
        // Both sides are joined by one blank even if either is empty, so search text can begin or
        // end with a blank.
        QCOMPARE(sentence.searchableText(), english + u' ' + chinese);
    }

    // Only the groups with words get a line and a label, in a fixed order. A gap in the middle
    // must leave no empty line in the markdown and no double blank in the search text.
    void relatedWordsText_data()
    {
        QTest::addColumn<QStringList>("sameRoot");
        QTest::addColumn<QStringList>("synonyms");
        QTest::addColumn<QStringList>("antonyms");
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("searchable");
        QTest::newRow("empty") << QStringList() << QStringList() << QStringList() << QString() << QString();
        QTest::newRow("one synonym") << QStringList() << QStringList {QStringLiteral("big - 大的")} << QStringList()
                                     << QStringLiteral("Synonyms: big - 大的") << QStringLiteral("big - 大的");
        QTest::newRow("all three") << QStringList {QStringLiteral("a"), QStringLiteral("b")}
                                   << QStringList {QStringLiteral("c")} << QStringList {QStringLiteral("d")}
                                   << QStringLiteral("Same root: a, b\nSynonyms: c\nAntonyms: d")
                                   << QStringLiteral("a b c d");
        QTest::newRow("gap in the middle")
            << QStringList {QStringLiteral("a")} << QStringList() << QStringList {QStringLiteral("d")}
            << QStringLiteral("Same root: a\nAntonyms: d") << QStringLiteral("a d");
    }
    void relatedWordsText()
    {
        QFETCH(QStringList, sameRoot);
        QFETCH(QStringList, synonyms);
        QFETCH(QStringList, antonyms);
        QFETCH(QString, markdown);
        QFETCH(QString, searchable);
        const RelatedWords words {sameRoot, synonyms, antonyms};
        QCOMPARE(words.markdownText(), markdown);
        QCOMPARE(words.searchableText(), searchable);
        // Ties isEmpty to the markdown: words count as empty exactly when there is nothing to
        // print.
        QCOMPARE(words.isEmpty(), markdown.isEmpty());
    }

    // A draft holds content alone. Turning it into a card adds a fresh id, the current version and
    // dates, and starts with review stage 0.
    void cardFromDraft()
    {
        LookupDraft draft = LookupDraft::fromCard(fullCard());
        // This text must not show up in the card, where the headword is what the user entered.
        draft.headword = QStringLiteral("what the service said");
        draft.relatedWords = RelatedWords {};
        // The draft keeps empty related words and writes them back.
        QCOMPARE(LookupDraft::fromJson(draft.toJson()), draft);
        QVERIFY(draft.toJson().contains(QLatin1String("relatedWords")));

        const QDateTime before = QDateTime::currentDateTimeUtc();
        const VocabularyCard card = draft.card(QStringLiteral("  Concurrent "));
        QCOMPARE(card.schemaVersion, VocabularyCard::currentSchemaVersion);
        QVERIFY(!card.id.isNull());
        // Source text and headword both take the text as given, with its blanks.
        QCOMPARE(card.sourceText, QStringLiteral("  Concurrent "));
        QCOMPARE(card.headword, QStringLiteral("  Concurrent "));
        QCOMPARE(card.examples, draft.examples);
        QCOMPARE(card.usageNotes, draft.usageNotes);
        // A draft may hold related words that are all empty, but the card made from it has none,
        // so its JSON lacks the member as well.
        QVERIFY(!card.relatedWords);
        QVERIFY(!card.toJson().contains(QLatin1String("relatedWords")));
        QVERIFY(!card.deletedAt && !card.lastReviewedAt && !card.nextReviewAt);
        QCOMPARE(card.reviewStage, 0);
        QVERIFY(card.createdAt >= before);
        QCOMPARE(card.updatedAt, card.createdAt);

        // Back and forth: same content, new identity.
        const VocabularyCard again = LookupDraft::fromCard(card).card(card.sourceText);
        QVERIFY(again.id != card.id);
        // The two cards differ in their ids, so their contents are compared as drafts, which have
        // neither id nor dates.
        QCOMPARE(LookupDraft::fromCard(again), LookupDraft::fromCard(card));

        // A single synonym is enough for the related words to be kept in the card.
        draft.relatedWords = RelatedWords {{}, {QStringLiteral("x")}, {}};
        QCOMPARE(draft.card(QStringLiteral("x")).relatedWords, draft.relatedWords);
    }

    // The constructors take long rows of arguments of the same type, so two swapped neighbours
    // would still compile. Comparing with the reference card finds them, because its neighbouring
    // values differ.
    void constructorsTakeEveryFieldInOrder()
    {
        const VocabularyCard reference = fullCard();
        const VocabularyCard built(reference.schemaVersion, reference.id, reference.sourceText, reference.itemType,
            reference.headword, reference.pronunciation, reference.partOfSpeech, reference.chineseDefinition,
            reference.englishExplanation, reference.examples, reference.roots, reference.usageNotes, reference.tags,
            reference.relatedWords, reference.deletedAt, reference.reviewStage, reference.lastReviewedAt,
            reference.nextReviewAt, reference.createdAt, reference.updatedAt);
        QCOMPARE(built, reference);
        const LookupDraft draft(reference.itemType, reference.headword, reference.pronunciation, reference.partOfSpeech,
            reference.chineseDefinition, reference.englishExplanation, reference.examples, reference.roots,
            reference.usageNotes, reference.tags, reference.relatedWords);
        QCOMPARE(draft, LookupDraft::fromCard(reference));
        QCOMPARE(VocabularyCard().schemaVersion, VocabularyCard::currentSchemaVersion);
        QCOMPARE(LookupDraft().itemType, QStringLiteral("word"));
    }

    void equalityAndHashing()
    {
        const VocabularyCard card = fullCard();
        VocabularyCard sameInstant = card;
        // 09:15:42 UTC becomes 17:15:42 at eight hours ahead: other text and other time spec, but
        // the same instant, so the cards must be equal.
        sameInstant.createdAt = card.createdAt.toOffsetFromUtc(8 * 3600);
        QCOMPARE(sameInstant, card);
        // Equal cards must have equal hashes, or a QSet could hold the same card twice. The hash
        // therefore has to rest on the instant and not on the offset.
        QCOMPARE(qHash(sameInstant), qHash(card));

        VocabularyCard other = card;
        // The related words are dereferenced without a check, which relies on fullCard setting
        // them.
        other.relatedWords->synonyms.append(QStringLiteral("parallel"));
        QVERIFY(other != card);
        VocabularyCard undeleted = card;
        undeleted.deletedAt.reset();
        QVERIFY(undeleted != card);

        const QSet<VocabularyCard> set {card, sameInstant, other, undeleted};
        // Four cards go in, but card and sameInstant are equal, which leaves three.
        QCOMPARE(set.size(), 3);
        const QSet<LookupDraft> drafts {LookupDraft::fromCard(card), LookupDraft::fromCard(sameInstant)};
        // The two cards differ only in how a date is expressed, and drafts carry no dates, so one
        // draft remains.
        QCOMPARE(drafts.size(), 1);
    }
};

QTEST_GUILESS_MAIN(CardModelTest)
#include "tst_cardmodel.moc"
