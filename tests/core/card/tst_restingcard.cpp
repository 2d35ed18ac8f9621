/*
 * Packs cards into RestingCard and checks that nothing is lost or confused on the way. Each test
 * is a pair: the _data function fills a table, and Qt Test then runs the function of the same name
 * once per row. The first table pairs a card with whether its folded texts must be present. The
 * second holds functions that each alter a copy of the same full card, which must then compare
 * unequal when packed.
 */
#include "card/CardListWriter.h"
#include "card/RestingCard.h"
#include "library/VocabularySearchIndex.h"

#include "core/library/CardBuilder.h"
#include "core/library/RealisticCards.h"

#include <QTest>

#include <functional>

using namespace kelvark;

namespace {

// The rows below rely on what this card holds: they write to examples[0] to examples[2], remove
// the last tag and empty the usage notes. With fewer examples the indexing would be out of range,
// and with empty notes that change would alter nothing.
VocabularyCard fullCard()
{
    return test::realisticCards(1).constFirst();
}

QString loneSurrogate()
{
    // U+DC01 is the second half of a surrogate pair with no first half before it, so the string is
    // not valid UTF-16. A plain conversion to UTF-8 and back would replace it with another
    // character.
    return QStringLiteral("bad ") + QChar(char16_t(0xDC01)) + QStringLiteral(" half");
}

} // namespace

class RestingCardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Packed and made whole again, a card is member for member the card it was, and the
    // library file written from packed cards is the one written from the whole ones.
    void roundTripKeepsTheCard_data()
    {
        QTest::addColumn<VocabularyCard>("card");
        // Whether the card holds its searched texts folded, shared with the search index.
        QTest::addColumn<bool>("folded");
        QTest::newRow("realistic") << fullCard() << true;
        QTest::newRow("defaults") << VocabularyCard() << true;
        VocabularyCard bare = test::cardAt(QStringLiteral("word"), 0);
        bare.itemType.clear();
        QTest::newRow("no item type, nothing optional") << bare << true;
        VocabularyCard emptyRelated = bare;
        // Present but empty must not come back as absent, since the member is an optional.
        emptyRelated.relatedWords = RelatedWords {};
        QTest::newRow("related words present, all empty") << emptyRelated << true;
        VocabularyCard lone = fullCard();
        lone.examples[1].chinese = loneSurrogate();
        QTest::newRow("lone surrogate in an example") << lone << false;
        VocabularyCard loneDefinition = fullCard();
        loneDefinition.chineseDefinition = loneSurrogate();
        loneDefinition.sourceText = loneSurrogate();
        QTest::newRow("lone surrogate in the definition and the word") << loneDefinition << false;
        VocabularyCard unusual = fullCard();
        // Each 长 takes three bytes in UTF-8, so the notes come to 60008 bytes but 20006 UTF-16
        // units. The NUL sits inside the text and must not end it.
        unusual.usageNotes = QString(20000, QChar(u'长')) + QStringLiteral("😀\u0000end");
        unusual.pronunciation = QString(QChar(u'\0'));
        // Empty tags at both ends: the list must come back with three entries, not one.
        unusual.tags = {QString(), QStringLiteral("x"), QString()};
        unusual.examples.append({QString(), QString()});
        unusual.schemaVersion = -5;
        unusual.reviewStage = std::numeric_limits<qint64>::max();
        QTest::newRow("long, empty and odd texts, extreme numbers") << unusual << true;
        VocabularyCard blanks = fullCard();
        // Blanks inside, before and after the pieces show that boundaries cannot be found again by
        // splitting at blanks. Joined with blanks, the tags below would read "a b" followed by
        // three blanks.
        blanks.examples = {{QStringLiteral("Two  blanks, A Capital "), QStringLiteral(" 前后 有空格 ")}, {}};
        blanks.tags = {QStringLiteral("a b"), QStringLiteral(" "), QString()};
        blanks.relatedWords = RelatedWords {{}, {}, {QStringLiteral("Only Antonyms - 反义")}};
        blanks.englishExplanation = QStringLiteral("ALL CAPS 😀 and emoji");
        QTest::newRow("pieces holding blanks, empty pieces, capitals") << blanks << true;
        VocabularyCard accented = fullCard();
        accented.chineseDefinition = QStringLiteral("École 学校");
        QTest::newRow("a capital outside ASCII") << accented << false;
        VocabularyCard decomposed = fullCard();
        // The e and its combining accent are two UTF-16 units, where the composed letter is one,
        // so composing the text would change its length.
        decomposed.tags = {QStringLiteral("cafe\u0301")};
        QTest::newRow("a decomposed accent") << decomposed << false;
        VocabularyCard separator = fullCard();
        // A NUL here would look like the end of a piece, so no folded text is expected. In the
        // usage notes above, a NUL does not prevent folding.
        separator.examples[0].english = QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("inside");
        QTest::newRow("the separator in a searched text") << separator << false;
        VocabularyCard lonePronunciation = fullCard();
        lonePronunciation.pronunciation = loneSurrogate();
        QTest::newRow("lone surrogate outside the searched texts") << lonePronunciation << true;
        VocabularyCard dated = fullCard();
        dated.createdAt = QDateTime::fromMSecsSinceEpoch(1'767'225'600'123, Qt::UTC);
        // One millisecond after createdAt: storing whole seconds would make the two equal.
        dated.deletedAt = dated.createdAt.addMSecs(1);
        dated.lastReviewedAt = dated.createdAt;
        dated.nextReviewAt = dated.createdAt.addDays(3);
        QTest::newRow("every date, to the millisecond") << dated << true;
        VocabularyCard headword = fullCard();
        headword.sourceText = QStringLiteral("Running Late");
        headword.headword = QStringLiteral("RUN late");
        QTest::newRow("a headword of its own, capitals in both") << headword << true;
        VocabularyCard oddHeadword = headword;
        oddHeadword.headword = QStringLiteral("Übung");
        QTest::newRow("a headword with a capital outside ASCII") << oddHeadword << false;
        VocabularyCard emptyWord = fullCard();
        emptyWord.sourceText.clear();
        emptyWord.headword = QStringLiteral("A");
        QTest::newRow("no source text, a one-capital headword") << emptyWord << true;
    }
    void roundTripKeepsTheCard()
    {
        QFETCH(VocabularyCard, card);
        QFETCH(bool, folded);
        const RestingCard resting(card);
        QCOMPARE(!resting.foldedSearchedTexts().isEmpty(), folded);
        // The bytes must match what the index computes from the whole card, because both share
        // them. Where nothing is folded there is nothing to compare.
        if (folded)
            QCOMPARE(resting.foldedSearchedTexts().toByteArray(), VocabularySearchIndex::prepare(card).folded);
        QCOMPARE(resting.card(), card);
        QCOMPARE(resting.chineseDefinition(), card.chineseDefinition);
        QCOMPARE(resting.sourceText(), card.sourceText);
        QCOMPARE(resting.headword(), card.headword);
        QCOMPARE(resting.id(), card.id);
        QCOMPARE(resting.isDeleted(), card.isDeleted());
        // Two entries per list, so that whatever the writer puts between cards is compared as
        // well, in both layouts.
        for (const bool indented : {true, false})
            QCOMPARE(CardListWriter::write(QList<RestingCard> {resting, resting}, indented),
                CardListWriter::write(QList<VocabularyCard> {card, card}, indented));
    }

    // Two cards differing in any one member are different cards (a view redraws on it).
    void anyChangeMakesAnotherCard_data()
    {
        using Change = std::function<void(VocabularyCard &)>;
        QTest::addColumn<Change>("change");
        QTest::newRow("word") << Change([](VocabularyCard &c) { c.sourceText += u'x'; });
        QTest::newRow("headword") << Change([](VocabularyCard &c) { c.headword += u'x'; });
        QTest::newRow("pronunciation") << Change([](VocabularyCard &c) { c.pronunciation += u'x'; });
        QTest::newRow("usage notes") << Change([](VocabularyCard &c) { c.usageNotes.clear(); });
        QTest::newRow("an example's Chinese") << Change([](VocabularyCard &c) { c.examples[2].chinese += u'了'; });
        // Moves the first character of the notes to the end of the roots. With roots "ab" and
        // notes "cd" this gives "abc" and "d": run together, both read "abcd", and only the
        // boundary differs.
        QTest::newRow("text moved between members") << Change([](VocabularyCard &c) {
            c.roots += c.usageNotes.left(1);
            c.usageNotes.remove(0, 1);
        });
        QTest::newRow("a tag") << Change([](VocabularyCard &c) { c.tags.removeLast(); });
        // Differs only in case, so text folded to lower case is the same and the record of
        // capitals must tell the cards apart. The sentence must not already begin with t.
        QTest::newRow("a capital lowered") << Change([](VocabularyCard &c) { c.examples[0].english[0] = u't'; });
        // Tags "a" and "b" become the single tag "a b", which takes at least two tags to be a
        // change.
        QTest::newRow("tags split elsewhere, same joined text")
            << Change([](VocabularyCard &c) { c.tags = {c.tags.join(u' ')}; });
        QTest::newRow("related words gone") << Change([](VocabularyCard &c) { c.relatedWords.reset(); });
        QTest::newRow("schema version") << Change([](VocabularyCard &c) { c.schemaVersion = 2; });
        QTest::newRow("stage") << Change([](VocabularyCard &c) { ++c.reviewStage; });
        // Flips the state whichever way the card starts: a set date is removed, a missing one is
        // filled from updatedAt.
        QTest::newRow("deleted or restored")
            << Change([](VocabularyCard &c) { c.deletedAt = c.deletedAt ? std::nullopt : std::optional(c.updatedAt); });
        QTest::newRow("updated") << Change([](VocabularyCard &c) { c.updatedAt = c.updatedAt.addSecs(1); });
    }
    void anyChangeMakesAnotherCard()
    {
        // The type is spelled out because the alias is local to the _data function; it must be the
        // type the column was declared with.
        QFETCH(std::function<void(VocabularyCard &)>, change);
        const VocabularyCard card = fullCard();
        VocabularyCard changed = card;
        change(changed);
        // Packing the same card twice must give equal results; without this check, a comparison
        // that always said "different" would pass every row.
        QVERIFY(RestingCard(card) == RestingCard(card));
        QVERIFY(!(RestingCard(card) == RestingCard(changed)));
    }
};

QTEST_GUILESS_MAIN(RestingCardTest)
#include "tst_restingcard.moc"
