/*
 * Checks the vocabulary search in two layers. The search functions are first held against fixed
 * expected results and, on random texts, against a slow and simple version of the same rule. The
 * index is then held against those functions, which serve as its reference when it is fresh,
 * changed, fed by a donor or covering part of a list. The tests draw on a small hand-made library,
 * whose card order some of them rely on, or on generated realistic cards. The last test changes
 * the default locale of the process, so its place at the end matters.
 */
#include "library/VocabularySearch.h"
#include "library/VocabularySearchIndex.h"

#include "RealisticCards.h"

#include "CardBuilder.h"

#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using kelvark::test::cardAt;

namespace {

QStringList sourceTexts(const QList<VocabularyCard> &cards)
{
    QStringList texts;
    for (const VocabularyCard &card : cards)
        texts.append(card.sourceText);
    return texts;
}

QList<RestingCard> resting(const QList<VocabularyCard> &cards)
{
    QList<RestingCard> list;
    for (const VocabularyCard &card : cards)
        list.append(RestingCard(card));
    return list;
}

// Nine cards that spread the test texts over different fields. Their order matters: filter expects
// its results in it, and preparedTextsFollowChanges edits position 8 and moves position 7.
QList<VocabularyCard> searchLibrary()
{
    VocabularyCard fruit = cardAt(QStringLiteral("pomme"), 1);
    fruit.englishExplanation = QStringLiteral("the french word for apple");
    VocabularyCard tagged = cardAt(QStringLiteral("orchard"), 2);
    tagged.tags = {QStringLiteral("Fruit"), QStringLiteral("Apple")};
    VocabularyCard chinese = cardAt(QStringLiteral("abide"), 3);
    chinese.chineseDefinition = QStringLiteral("遵守；容忍");
    VocabularyCard example = cardAt(QStringLiteral("endure"), 4);
    example.examples = {{QStringLiteral("I can't endure it."), QStringLiteral("我无法忍受。")}};
    VocabularyCard related = cardAt(QStringLiteral("tolerate"), 5);
    related.relatedWords = RelatedWords {{}, {QStringLiteral("Abide - 容忍")}, {}};
    VocabularyCard cafe = cardAt(QStringLiteral("Café"), 6);
    // Holds apple and 遵守 only in fields the search leaves out. It must stay out of the results for
    // both words, otherwise the search has started to read one of these five fields.
    VocabularyCard hidden = cardAt(QStringLiteral("hidden"), 7);
    hidden.pronunciation = QStringLiteral("/apple/");
    hidden.roots = QStringLiteral("apple");
    hidden.usageNotes = QStringLiteral("apple 遵守");
    hidden.partOfSpeech = QStringLiteral("apple");
    hidden.itemType = QStringLiteral("apple");
    VocabularyCard decomposed = cardAt(QStringLiteral("naive"), 8);
    decomposed.headword = QStringLiteral("nai\u0308ve");
    // Accented capitals, curly quotes and full-width letters lie outside ASCII, so this card needs
    // Unicode lower-casing. The source text has no accent and cannot answer a query for école.
    VocabularyCard latin = cardAt(QStringLiteral("ecole"), 9);
    latin.englishExplanation = QStringLiteral("ÉCOLE Normale — “grande” school");
    latin.tags = {QStringLiteral("ＡＢＣ")};
    return {fruit, tagged, chinese, example, related, cafe, hidden, decomposed, latin};
}

} // namespace

class VocabularySearchTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The expected number is a position in the list that exactMatch builds: 0 is an empty card, 1
    // Concurrent, 2 gave up with the headword Give Up, 3 the deleted abandon and 4 the active one.
    // A value of -1 stands for no match.
    void exactMatch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("includeDeleted");
        QTest::addColumn<qsizetype>("expected");
        QTest::newRow("case and outer blanks") << QStringLiteral("  CONCURRENT\n") << false << qsizetype(1);
        QTest::newRow("by headword") << QStringLiteral("give up") << false << qsizetype(2);
        // The same query gives two positions: with deleted cards skipped the search passes over 3
        // and reaches 4, with them included the first match in list order wins, which is 3.
        QTest::newRow("deleted skipped") << QStringLiteral("abandon") << false << qsizetype(4);
        QTest::newRow("deleted included") << QStringLiteral("abandon") << true << qsizetype(3);
        QTest::newRow("inner blanks count") << QStringLiteral("giveup") << false << qsizetype(-1);
        // The list starts with a card whose source text is empty. A blank query normalises to
        // nothing and would equal it at position 0 if blank queries were not refused.
        QTest::newRow("blank never matches") << QStringLiteral(" \n ") << true << qsizetype(-1);
        QTest::newRow("substring is no match") << QStringLiteral("concur") << false << qsizetype(-1);
    }
    void exactMatch()
    {
        QFETCH(QString, text);
        QFETCH(bool, includeDeleted);
        QFETCH(qsizetype, expected);
        VocabularyCard empty = cardAt(QString(), 0);
        VocabularyCard concurrent = cardAt(QStringLiteral("Concurrent"), 1);
        VocabularyCard phrase = cardAt(QStringLiteral("gave up"), 2);
        phrase.headword = QStringLiteral("Give Up");
        VocabularyCard deleted = cardAt(QStringLiteral("abandon "), 3);
        deleted.deletedAt = deleted.createdAt;
        VocabularyCard active = cardAt(QStringLiteral("Abandon"), 4);
        const QList<VocabularyCard> cards {empty, concurrent, phrase, deleted, active};
        QCOMPARE(VocabularySearch::exactMatchIndex(cards, text, includeDeleted), expected);
        const auto match = VocabularySearch::exactMatch(cards, text, includeDeleted);
        // This comparison returns from the test on a mismatch, so the lookup below runs only with
        // a position of 0 or more, and cards is not indexed with -1.
        QCOMPARE(match.has_value(), expected >= 0);
        if (match)
            QCOMPARE(match->id, cards[expected].id);
    }

    void filter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("word with blanks and capital")
            << QStringLiteral(" Apple\n") << QStringList {QStringLiteral("pomme"), QStringLiteral("orchard")};
        QTest::newRow("chinese definition and examples") << QStringLiteral(
            "忍") << QStringList {QStringLiteral("abide"), QStringLiteral("endure"), QStringLiteral("tolerate")};
        // The dash keeps the card abide itself out of the result, since the word stands there
        // without one; the related word of tolerate has both.
        QTest::newRow("related words") << QStringLiteral("abide - ") << QStringList {QStringLiteral("tolerate")};
        QTest::newRow("composed query, composed text")
            << QStringLiteral("café") << QStringList {QStringLiteral("Café")};
        QTest::newRow("decomposed query, composed text")
            << QStringLiteral("cafe\u0301") << QStringList {QStringLiteral("Café")};
        QTest::newRow("composed query, decomposed text")
            << QStringLiteral("NAÏVE") << QStringList {QStringLiteral("naive")};
        QTest::newRow("unsearched fields") << QStringLiteral("遵守") << QStringList {QStringLiteral("abide")};
        // The English sentence ends in "it." and its translation begins with 我, so this row
        // matches only if the two are joined by one blank before the search.
        QTest::newRow("across example texts") << QStringLiteral("it. 我") << QStringList {QStringLiteral("endure")};
        QTest::newRow("tags joined") << QStringLiteral("fruit apple") << QStringList {QStringLiteral("orchard")};
        QTest::newRow("nothing") << QStringLiteral("zebra") << QStringList();
        QTest::newRow("latin capitals") << QStringLiteral("école n") << QStringList {QStringLiteral("ecole")};
        QTest::newRow("full-width letters") << QStringLiteral("ａｂｃ") << QStringList {QStringLiteral("ecole")};
        QTest::newRow("punctuation kept") << QStringLiteral("“grande”") << QStringList {QStringLiteral("ecole")};
        // Case folding would turn the long s into s; lower-casing does not.
        QTest::newRow("long s is not s") << QStringLiteral("ſ") << QStringList();
    }
    void filter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QCOMPARE(sourceTexts(VocabularySearch::filter(searchLibrary(), query)), expected);
    }

    // The search takes shortcuts for plain and already-composed texts; on random texts it
    // must agree with the plain rule: lower-case, compose, join, look for the query.
    void agreesWithThePlainRule()
    {
        const QStringList alphabet {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("e"), QStringLiteral("É"),
            QStringLiteral("é"), QStringLiteral("e\u0301"), QStringLiteral("\u0301"), QStringLiteral(" "),
            QStringLiteral("中"), QStringLiteral("İ"), QStringLiteral("i"), QStringLiteral("\u0307"),
            QStringLiteral("ſ"), QStringLiteral("s"), QStringLiteral("\u212A"), QStringLiteral("k"),
            QStringLiteral("Ａ"), QStringLiteral("ａ"), QStringLiteral("Σ"), QStringLiteral("ς"),
            QStringLiteral("\U0001F600"), QStringLiteral("\u3099"), QStringLiteral("か"), QStringLiteral("—")};
        QRandomGenerator random(20260318);
        // The upper limit of bounded is exclusive, hence the + 1: randomText(3) makes 0 to 3
        // draws. A draw can add more than one code unit, so the text may be longer than maxLength.
        const auto randomText = [&](int maxLength) {
            QString text;
            const int length = int(random.bounded(maxLength + 1));
            for (int i = 0; i < length; ++i)
                text += alphabet[random.bounded(alphabet.size())];
            return text;
        };
        const auto plain = [](const QString &text) { return text.toLower().normalized(QString::NormalizationForm_C); };
        int found = 0;
        for (int round = 0; round < 3000; ++round) {
            VocabularyCard card = cardAt(randomText(6), 0);
            card.headword = randomText(6);
            card.chineseDefinition = randomText(6);
            card.englishExplanation = randomText(8);
            card.examples = {{randomText(5), randomText(5)}, {randomText(5), randomText(5)}};
            card.tags = {randomText(3), randomText(3)};
            if (round % 2)
                card.relatedWords = RelatedWords {{randomText(3)}, {randomText(3), randomText(3)}, {}};
            // matches receives a query that is already normalised. An empty one is contained in
            // any text, so such a round would prove nothing and is skipped.
            const QString query = VocabularySearch::normalized(randomText(3));
            if (query.isEmpty())
                continue;
            QStringList examples;
            for (const ExampleSentence &example : card.examples)
                examples.append(example.searchableText());
            // Each text is searched by itself, so a query cannot match across two fields, while
            // examples and tags are joined with a blank and can match across their parts. These
            // seven must stay in step with the fields that VocabularySearch::matches reads.
            const QStringList texts {card.sourceText, card.headword, card.chineseDefinition, card.englishExplanation,
                examples.join(u' '), card.relatedWords ? card.relatedWords->searchableText() : QString(),
                card.tags.join(u' ')};
            const QString wanted = plain(query);
            const bool expected = std::any_of(
                texts.cbegin(), texts.cend(), [&](const QString &t) { return plain(t).contains(wanted); });
            found += expected;
            QVERIFY2(VocabularySearch::matches(card, query) == expected,
                qPrintable(QStringLiteral("round %1, query \"%2\"").arg(round).arg(query)));
        }
        QVERIFY(found > 100); // the texts do overlap often enough to test matching, not only misses
    }

    // The index answers as the search function does, for every query shape.
    void indexAgreesWithTheSearch_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("query");
        // Plain, accented, Chinese and mixed queries, then two awkward ones: a lone high
        // surrogate, which has no valid UTF-8 form, and a text with a null character in the
        // middle, which must not end the query early.
        const QStringList queries {QStringLiteral(" Apple\n"), QStringLiteral("忍"), QStringLiteral("abide - "),
            QStringLiteral("café"), QStringLiteral("cafe\u0301"), QStringLiteral("NAÏVE"), QStringLiteral("it. 我"),
            QStringLiteral("fruit apple"), QStringLiteral("école n"), QStringLiteral("ａｂｃ"), QStringLiteral("ſ"),
            QStringLiteral("zebra"), QStringLiteral("e"), QStringLiteral("SERENE"), QStringLiteral("the same morning"),
            QStringLiteral("同时发生"), QStringLiteral("例句2。"), QStringLiteral("cet6 word"),
            QStringLiteral("- 同意 con"), QStringLiteral("ent12"), QStringLiteral("lone ") + QChar(char16_t(0xD800)),
            QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")};
        for (const QString &library : {QStringLiteral("fixture"), QStringLiteral("realistic")}) {
            for (qsizetype i = 0; i < queries.size(); ++i)
                QTest::addRow("%s %lld: %s", qPrintable(library), qlonglong(i), qPrintable(queries[i].simplified()))
                    << library << queries[i];
        }
    }
    void indexAgreesWithTheSearch()
    {
        QFETCH(QString, library);
        QFETCH(QString, query);
        QList<VocabularyCard> cards = library == u"fixture" ? searchLibrary() : test::realisticCards(600);
        // A card whose text the index cannot hold as UTF-8 is still found.
        VocabularyCard odd
            = cardAt(QStringLiteral("lone ") + QChar(char16_t(0xD800)) + QStringLiteral(" surrogate"), 0);
        odd.tags = {QStringLiteral("Apple")};
        cards.append(odd);
        const VocabularySearchIndex index(cards);
        QCOMPARE(index.filter(query), VocabularySearch::filter(cards, query));
    }

    // A changed card is searched in its new version; unchanged ones keep their prepared texts.
    void indexFollowsChanges()
    {
        QList<VocabularyCard> cards = test::realisticCards(50);
        VocabularySearchIndex index(cards);
        QCOMPARE(index.filter(QStringLiteral("zebra")).size(), 0);
        cards[7].examples.append({QStringLiteral("A Zebra crossing"), QStringLiteral("斑马线")});
        // Moves the changed card from position 7 to 8, which is why cards[8] is expected below.
        // Texts kept by position alone would now belong to the wrong cards.
        cards.prepend(cardAt(QStringLiteral("zebra"), 3));
        index.update(resting(cards));
        QCOMPARE(sourceTexts(index.filter(QStringLiteral("zebra"))),
            (QStringList {QStringLiteral("zebra"), cards[8].sourceText}));
        // A second index borrows what the first prepared: same answers.
        VocabularySearchIndex section;
        // The first 20 cards include the changed one at position 8, so 斑马 is found only if the
        // index lends the updated text.
        section.update(resting(cards.mid(0, 20)), &index);
        QCOMPARE(
            section.filter(QStringLiteral("斑马")), VocabularySearch::filter(cards.mid(0, 20), QStringLiteral("斑马")));
        QCOMPARE(index.matchingPositions(QStringLiteral("  ")).size(), cards.size());
    }

    // Cards that do not hold their searched texts folded (capitals beyond ASCII, a lone
    // surrogate, decomposed accents) have them prepared by the index: after a change, with
    // and without a donor, each is searched in its own current version.
    void preparedTextsFollowChanges_data()
    {
        QTest::addColumn<bool>("withDonor");
        QTest::newRow("own index") << false;
        QTest::newRow("donor") << true;
    }
    void preparedTextsFollowChanges()
    {
        QFETCH(bool, withDonor);
        QList<VocabularyCard> cards = searchLibrary();
        VocabularyCard odd = cardAt(QStringLiteral("lone ") + QChar(char16_t(0xD800)) + QStringLiteral(" Ü"), 10);
        cards.append(odd);
        cards.append(test::realisticCards(5));
        VocabularySearchIndex index(resting(cards));
        // Built before the cards change, so what it holds for position 8 is out of date by the
        // time it serves as donor.
        const VocabularySearchIndex donor(resting(cards));
        // The last card with capitals beyond ASCII changes; the one before it moves forward.
        cards[8].englishExplanation = QStringLiteral("ÉCOLE Libre");
        cards.move(7, 0);
        // Starts from an empty index, so texts that are not prepared anew can come from the donor
        // alone.
        if (withDonor)
            index = VocabularySearchIndex(QList<RestingCard>(), VocabularySearchIndex::Covered::All);
        index.update(resting(cards), withDonor ? &donor : nullptr);
        // After the edit normale must no longer find the card and libre must, while école matches
        // both versions.
        for (const QString &query : {QStringLiteral("école"), QStringLiteral("normale"), QStringLiteral("libre"),
                 QStringLiteral("naïve"), QStringLiteral("ü"), QStringLiteral("ａｂｃ"), QStringLiteral("ent3")})
            QCOMPARE(index.filter(query), VocabularySearch::filter(cards, query));
    }
    // An index over the kept or the deleted cards of a list answers for those cards only,
    // from the list itself (no copies), also when its donor covers the same list otherwise.
    void coveredIndexSearchesItsCardsOnly_data()
    {
        QTest::addColumn<VocabularySearchIndex::Covered>("covered");
        QTest::addColumn<VocabularySearchIndex::Covered>("donorCovered");
        using Covered = VocabularySearchIndex::Covered;
        QTest::newRow("kept") << Covered::Kept << Covered::Kept;
        QTest::newRow("deleted") << Covered::Deleted << Covered::Deleted;
        QTest::newRow("kept, donor over all") << Covered::Kept << Covered::All;
        QTest::newRow("deleted, donor over the kept") << Covered::Deleted << Covered::Kept;
        QTest::newRow("all, donor over the deleted") << Covered::All << Covered::Deleted;
    }
    void coveredIndexSearchesItsCardsOnly()
    {
        QFETCH(VocabularySearchIndex::Covered, covered);
        QFETCH(VocabularySearchIndex::Covered, donorCovered);
        const QList<VocabularyCard> cards = test::realisticCards(200);
        QList<VocabularyCard> section;
        for (const VocabularyCard &card : cards) {
            if (covered == VocabularySearchIndex::Covered::All
                || card.isDeleted() == (covered == VocabularySearchIndex::Covered::Deleted))
                section.append(card);
        }
        // Without deleted cards in the generated set the Deleted rows would compare empty lists
        // and pass without testing anything.
        QVERIFY(!section.isEmpty() && section.size() <= cards.size());
        const QList<RestingCard> held = resting(cards);
        const VocabularySearchIndex donor(held, donorCovered);
        VocabularySearchIndex index;
        index.update(held, &donor, covered);
        // Equal data pointers show that the index shares the list instead of copying it. cards()
        // is therefore the full list, while size() counts the covered cards only.
        QCOMPARE(index.cards().constData(), held.constData());
        QCOMPARE(index.size(), section.size());
        for (const QString &query : {QString(), QStringLiteral("tion"), QStringLiteral("的"), QStringLiteral("a b")})
            QCOMPARE(index.filter(query), VocabularySearch::filter(section, query));
    }

    void blankQueryReturnsEverything()
    {
        const QList<VocabularyCard> cards = searchLibrary();
        QCOMPARE(VocabularySearch::filter(cards, QStringLiteral(" \n\t")), cards);
        QCOMPARE(VocabularySearch::filter(cards, QString()), cards);
    }

    void normalizedIgnoresTheLocale()
    {
        QLocale::setDefault(QLocale(QLocale::Turkish));
        QCOMPARE(
            VocabularySearch::normalized(QStringLiteral("\u3000IDIOM  Of  Ice\r\n")), QStringLiteral("idiom  of  ice"));
        VocabularyCard card = cardAt(QStringLiteral("Iris"), 0);
        QVERIFY(VocabularySearch::exactMatch({card}, QStringLiteral("iris"), false));
        QVERIFY(VocabularySearch::matches(card, QStringLiteral("iri")));
        // Sets the C locale, not the default from before. As this is the last slot no other test
        // is affected; one added after it would inherit the setting.
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_GUILESS_MAIN(VocabularySearchTest)
#include "tst_vocabularysearch.moc"
