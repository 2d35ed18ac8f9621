/*
 * Checks how VocabularyMerge joins two card libraries: versions of one card fold by id, cards of
 * equal text fold into one, and the result is sorted. newer picks the winner in both folds, so its
 * rules have tests of their own beside merges of small hand-made lists. On top of that,
 * collidingCards generates libraries full of clashes, and the merge is compared with
 * mergeAsTheRulesRead, a plain second version of the same rules. A change to the merge rules
 * therefore has to be made in that function as well.
 */
#include "library/VocabularyMerge.h"

#include "CardBuilder.h"

#include "card/JsonMembers.h"
#include "library/VocabularySearch.h"

#include <QCollator>
#include <QHash>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace kelvark;
using kelvark::test::cardAt;

namespace {

QStringList headwords(const QList<VocabularyCard> &cards)
{
    QStringList texts;
    for (const VocabularyCard &card : cards)
        texts.append(card.headword);
    return texts;
}

VocabularyCard withId(VocabularyCard card, const QUuid &id)
{
    card.id = id;
    return card;
}

// The merge as its rules read, step by step, with whole copies and one comparison sort:
// slow, and plainly right. The library's merge must give exactly its result.
QList<VocabularyCard> mergeAsTheRulesRead(const QList<VocabularyCard> &local, const QList<VocabularyCard> &remote)
{
    // First pass, by id. It comes before the text pass because versions of one card may differ in
    // text: an outdated version must lose to its own newer version before it can compete with
    // other cards under its old text. A winner takes the place where its id was first seen, local
    // before remote.
    QList<VocabularyCard> byId;
    QHash<QUuid, qsizetype> idIndex;
    for (const QList<VocabularyCard> *side : {&local, &remote}) {
        for (const VocabularyCard &card : *side) {
            const auto it = idIndex.constFind(card.id);
            if (it == idIndex.constEnd()) {
                idIndex.insert(card.id, byId.size());
                byId.append(card);
            } else {
                // newer returns a reference to one of its arguments, perhaps the very element
                // assigned to, so the winner is copied before the assignment. The card seen first
                // goes first, which decides between identical versions.
                byId[*it] = VocabularyCard(VocabularyMerge::newer(byId[*it], card));
            }
        }
    }
    QList<VocabularyCard> kept;
    QHash<QString, qsizetype> textIndex;
    for (const VocabularyCard &card : std::as_const(byId)) {
        // Second pass, by text without regard to case and surrounding blanks. A card with no text
        // gets a key from its id, unique after the first pass, so that empty cards do not fold
        // into one.
        QString key = VocabularySearch::normalized(card.sourceText);
        if (key.isEmpty())
            key = u"id:" + json::uuidText(card.id);
        const auto it = textIndex.constFind(key);
        if (it == textIndex.constEnd()) {
            textIndex.insert(key, kept.size());
            kept.append(card);
        } else {
            kept[*it] = VocabularyCard(VocabularyMerge::newer(kept[*it], card));
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Newest creation first, then headword regardless of case. Cards equal in both keep the order
    // in which they were first seen; a plain sort could swap them, and the exact comparison of
    // lists needs one fixed order.
    std::stable_sort(kept.begin(), kept.end(), [&collator](const VocabularyCard &left, const VocabularyCard &right) {
        if (left.createdAt != right.createdAt)
            return left.createdAt > right.createdAt;
        return collator.compare(left.headword, right.headword) < 0;
    });
    return kept;
}

// Libraries made to collide: few texts (in several cases and blanks), shared and repeated
// ids, times of a few coarse values with and without fractions, headwords alike but for case.
QList<VocabularyCard> collidingCards(QRandomGenerator &random, int count, QList<QUuid> &ids, int timeSpread)
{
    // Several entries normalize to one text, such as the three apples; the last two hold no text
    // at all. The two spellings of café differ in code points: one has a single é, the other an e
    // with a combining accent.
    static const QStringList texts {QStringLiteral("apple"), QStringLiteral("Apple "), QStringLiteral(" APPLE\n"),
        QStringLiteral("pear"), QStringLiteral("Pear"), QStringLiteral("take off"), QStringLiteral("take  off"),
        QStringLiteral("café"), QStringLiteral("cafe\u0301"), QStringLiteral("苹果"), QString(), QStringLiteral("  ")};
    const QDateTime base = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QList<VocabularyCard> cards;
    for (int i = 0; i < count; ++i) {
        VocabularyCard card;
        // Ids repeat across and within the sides.
        if (!ids.isEmpty() && random.bounded(3) == 0)
            card.id = ids.at(random.bounded(ids.size()));
        else
            ids.append(card.id = QUuid::createUuid());
        card.sourceText = texts.at(random.bounded(texts.size()));
        card.headword = random.bounded(2) ? card.sourceText.toUpper() : card.sourceText;
        card.chineseDefinition = QString::number(random.bounded(4));
        // Whole seconds below timeSpread plus 0, 400 or 800 ms. With timeSpread 1 all cards are
        // created within one second, but an update can come up to 1.4 seconds after it starts: 800
        // ms here and 600 ms below.
        card.createdAt = base.addSecs(random.bounded(timeSpread)).addMSecs(random.bounded(3) * 400);
        card.updatedAt = card.createdAt.addSecs(random.bounded(timeSpread)).addMSecs(random.bounded(3) * 300);
        if (random.bounded(5) == 0)
            card.deletedAt = card.updatedAt;
        cards.append(card);
    }
    return cards;
}

} // namespace

class VocabularyMergeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void newer_data()
    {
        QTest::addColumn<int>("firstCreated");
        QTest::addColumn<int>("firstUpdated");
        QTest::addColumn<int>("secondCreated");
        QTest::addColumn<int>("secondUpdated");
        QTest::addColumn<bool>("firstWins");
        QTest::newRow("later update wins, first") << 0 << 20 << 0 << 10 << true;
        QTest::newRow("later update wins, second") << 0 << 10 << 0 << 20 << false;
        // The second was created at 15, after the first at 0, yet the first wins with its update
        // at 20 against 15: creation counts only when updates are equal.
        QTest::newRow("later update beats later creation") << 0 << 20 << 15 << 15 << true;
        QTest::newRow("equal update, later creation first") << 5 << 20 << 1 << 20 << true;
        QTest::newRow("equal update, later creation second") << 1 << 20 << 5 << 20 << false;
    }

    // Equal ages (to the second, as stored): every machine must keep the same version,
    // whichever side holds which.
    void aCompleteTieHasOneWinnerOnEveryMachine_data()
    {
        QTest::addColumn<int>("secondUpdatedMs"); // the second version's updatedAt, past the same second
        QTest::addColumn<bool>("sameContent");
        QTest::newRow("different content") << 0 << false;
        QTest::newRow("different content, apart below a second") << 700 << false;
        QTest::newRow("identical versions keep the first") << 0 << true;
    }
    void aCompleteTieHasOneWinnerOnEveryMachine()
    {
        QFETCH(int, secondUpdatedMs);
        QFETCH(bool, sameContent);
        VocabularyCard first = cardAt(QStringLiteral("a"), 3, 20);
        first.chineseDefinition = QStringLiteral("one");
        // A copy shares id, text and creation time; a 700 ms gap in updatedAt must not decide
        // either, which leaves the content.
        VocabularyCard second = first;
        second.updatedAt = second.updatedAt.addMSecs(secondUpdatedMs);
        if (!sameContent)
            second.chineseDefinition = QStringLiteral("two");
        const VocabularyCard &oneWay = VocabularyMerge::newer(first, second);
        const VocabularyCard &otherWay = VocabularyMerge::newer(second, first);
        QCOMPARE(oneWay.chineseDefinition, otherWay.chineseDefinition);
        // The content is the same either way, so only the address shows that the first argument
        // was returned.
        if (sameContent)
            QCOMPARE(&oneWay, &first);
        QCOMPARE(VocabularyMerge::merge({first}, {second}).value(0).chineseDefinition,
            VocabularyMerge::merge({second}, {first}).value(0).chineseDefinition);
    }
    void newer()
    {
        QFETCH(int, firstCreated);
        QFETCH(int, firstUpdated);
        QFETCH(int, secondCreated);
        QFETCH(int, secondUpdated);
        QFETCH(bool, firstWins);
        const VocabularyCard first = cardAt(QStringLiteral("a"), firstCreated, firstUpdated);
        const VocabularyCard second = cardAt(QStringLiteral("a"), secondCreated, secondUpdated);
        QCOMPARE(VocabularyMerge::newer(first, second).id, firstWins ? first.id : second.id);
    }

    void sameIdKeepsTheNewerVersion_data()
    {
        QTest::addColumn<int>("localUpdated");
        QTest::addColumn<int>("remoteUpdated");
        QTest::addColumn<int>("remoteCreated");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remote newer") << 10 << 20 << 0 << QStringLiteral("remote");
        QTest::newRow("local newer") << 20 << 10 << 0 << QStringLiteral("local");
        QTest::newRow("tie, remote created later") << 10 << 10 << 5 << QStringLiteral("remote");
    }
    void sameIdKeepsTheNewerVersion()
    {
        QFETCH(int, localUpdated);
        QFETCH(int, remoteUpdated);
        QFETCH(int, remoteCreated);
        QFETCH(QString, expected);
        VocabularyCard local = cardAt(QStringLiteral("abide"), 0, localUpdated);
        local.chineseDefinition = QStringLiteral("local");
        VocabularyCard remote = withId(cardAt(QStringLiteral("abide"), remoteCreated, remoteUpdated), local.id);
        remote.chineseDefinition = QStringLiteral("remote");
        const QList<VocabularyCard> merged = VocabularyMerge::merge({local}, {remote});
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged[0].chineseDefinition, expected);
    }

    void severalRemoteCopiesFold()
    {
        const VocabularyCard local = cardAt(QStringLiteral("abide"), 0, 10);
        VocabularyCard newest = withId(cardAt(QStringLiteral("abide"), 0, 30), local.id);
        newest.tags = {QStringLiteral("newest")};
        const VocabularyCard older = withId(cardAt(QStringLiteral("abide"), 0, 20), local.id);
        // Three versions updated at 10, 30 and 20. The newest stands before the older one, so a
        // merge that simply let the last copy win would keep the wrong card.
        const QList<VocabularyCard> merged = VocabularyMerge::merge({local}, {newest, older});
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged[0].tags, QStringList {QStringLiteral("newest")});
    }

    void oneCardPerText()
    {
        const VocabularyCard local = cardAt(QStringLiteral("Abide"), 0, 10);
        const VocabularyCard remote = cardAt(QStringLiteral(" abide\n"), 1, 20);
        QList<VocabularyCard> merged = VocabularyMerge::merge({local}, {remote});
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged[0].id, remote.id);

        // The same with the newer card on the local side.
        merged = VocabularyMerge::merge({cardAt(QStringLiteral("x"), 2), remote}, {local});
        QCOMPARE(merged.size(), 2);
        // Only its survival is checked here; the position in the sorted list is left open.
        QVERIFY(merged[0].id == remote.id || merged[1].id == remote.id);
    }

    void cardsWithoutTextAllSurvive()
    {
        const VocabularyCard first = cardAt(QString(), 0);
        const VocabularyCard second = cardAt(QStringLiteral(" \n"), 0);
        // Both texts are empty after normalizing. Were that taken as equal text, one card would
        // swallow the other.
        const QList<VocabularyCard> merged = VocabularyMerge::merge({first}, {second});
        QCOMPARE(merged.size(), 2);
    }

    void deletionAndRestoreTravel()
    {
        VocabularyCard local = cardAt(QStringLiteral("abide"), 0, 10);
        VocabularyCard deleted = local;
        deleted.deletedAt = local.updatedAt.addSecs(5);
        // A deletion is a version like others: it wins because updatedAt moves to the time of
        // deletion. The restored version is another 5 seconds later, so it wins from either side.
        deleted.updatedAt = *deleted.deletedAt;
        QVERIFY(VocabularyMerge::merge({local}, {deleted})[0].isDeleted());
        VocabularyCard restored = deleted;
        restored.deletedAt.reset();
        restored.updatedAt = deleted.updatedAt.addSecs(5);
        QVERIFY(!VocabularyMerge::merge({deleted}, {restored})[0].isDeleted());
        QVERIFY(!VocabularyMerge::merge({restored}, {deleted})[0].isDeleted());
    }

    void sortedNewestFirstThenHeadword()
    {
        VocabularyCard banana = cardAt(QStringLiteral("banana"), 5);
        VocabularyCard apple = cardAt(QStringLiteral("Apple"), 5);
        VocabularyCard cherry = cardAt(QStringLiteral("cherry"), 5);
        VocabularyCard zebra = cardAt(QStringLiteral("zebra"), 1);
        VocabularyCard newest = cardAt(QStringLiteral("yak"), 9);
        VocabularyCard aardvark = cardAt(QStringLiteral("AARDVARK"), 5);
        // yak was created at 9 and zebra at 1, so they stand at the ends whatever their letters;
        // the four created at 5 go by headword.
        const QList<VocabularyCard> merged = VocabularyMerge::merge({zebra, cherry, banana}, {apple, newest, aardvark});
        QCOMPARE(headwords(merged),
            (QStringList {QStringLiteral("yak"), QStringLiteral("AARDVARK"), QStringLiteral("Apple"),
                QStringLiteral("banana"), QStringLiteral("cherry"), QStringLiteral("zebra")}));
    }

    // Generated libraries full of ties and collisions, merged both ways round.
    void mergeFollowsTheRulesOnGeneratedLibraries_data()
    {
        QTest::addColumn<int>("localCount");
        QTest::addColumn<int>("remoteCount");
        QTest::addColumn<int>("timeSpread"); // seconds: small spreads make many ties
        QTest::newRow("small, many ties") << 8 << 8 << 3;
        QTest::newRow("one side empty") << 30 << 0 << 5;
        QTest::newRow("medium, some ties") << 200 << 150 << 40;
        QTest::newRow("large, few ties") << 2000 << 2000 << 100000;
        QTest::newRow("large, all in one second") << 1500 << 1500 << 1;
    }
    void mergeFollowsTheRulesOnGeneratedLibraries()
    {
        QFETCH(int, localCount);
        QFETCH(int, remoteCount);
        QFETCH(int, timeSpread);
        for (int round = 0; round < 20; ++round) {
            const quint32 seed = QRandomGenerator::global()->generate();
            QRandomGenerator random(seed);
            QList<QUuid> ids;
            // local is generated first and fills ids, from which remote then draws; that is how
            // ids come to be shared between the sides.
            const QList<VocabularyCard> local = collidingCards(random, localCount, ids, timeSpread);
            const QList<VocabularyCard> remote = collidingCards(random, remoteCount, ids, timeSpread);
            QVERIFY2(VocabularyMerge::merge(local, remote) == mergeAsTheRulesRead(local, remote),
                qPrintable(QStringLiteral("seed %1").arg(seed)));
            // The swapped merge has its own reference instead of the first result: cards equal in
            // creation time and headword stay in order of first sight, so the order may depend on
            // the side.
            QVERIFY2(VocabularyMerge::merge(remote, local) == mergeAsTheRulesRead(remote, local),
                qPrintable(QStringLiteral("seed %1, sides swapped").arg(seed)));
        }
    }

    void emptySides()
    {
        // With nothing to fold the merge still sorts: b, created at 2, comes before a, created at
        // 1.
        const QList<VocabularyCard> local {cardAt(QStringLiteral("a"), 1), cardAt(QStringLiteral("b"), 2)};
        QCOMPARE(
            headwords(VocabularyMerge::merge(local, {})), (QStringList {QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(
            headwords(VocabularyMerge::merge({}, local)), (QStringList {QStringLiteral("b"), QStringLiteral("a")}));
        QVERIFY(VocabularyMerge::merge({}, {}).isEmpty());
    }
};

// Runs the tests on a QCoreApplication, without a GUI. The moc include follows because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(VocabularyMergeTest)
#include "tst_vocabularymerge.moc"
