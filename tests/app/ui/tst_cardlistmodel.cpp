/*
 * Checks the two list diff functions and the card list model that shows, filters and updates
 * cards. The diff tests compare the reported rows with expected ones and then replay them on the
 * old list to see that the new list results. The model tests change the cards or the query and
 * watch the model's signals, along with a persistent index held on one card. Most of it is table
 * driven: a slot ending in _data fills the rows, and QTest runs the slot of the same name once for
 * each row.
 */
#include "CardFixtures.h"
#include "ui/CardListDiff.h"
#include "ui/CardListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace kelvark;
using kelvark::test::makeCard;

namespace {

// One stable id per letter.
QUuid idOf(QChar letter)
{
    // A version 5 UUID is a hash of namespace and name, so the same letter gives the same id in
    // separate calls. The before and after lists depend on this to share cards.
    return QUuid::createUuidV5(QUuid(), QString(letter));
}

// Keeps order and repeats, so "aba" yields three ids of which the first and last are equal.
QList<QUuid> idsOf(const QString &letters)
{
    QList<QUuid> ids;
    for (QChar letter : letters)
        ids.append(idOf(letter));
    return ids;
}

// Turns "1,4" into the rows 1 and 4. Skipping empty parts matters for "", which must become an
// empty list and not a list holding row 0.
QList<int> rows(const QString &text)
{
    QList<int> list;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        list.append(part.toInt());
    return list;
}

// The letter's card, with a definition to tell an edited version from the first.
VocabularyCard letterCard(QChar letter, const QString &definition = QString())
{
    VocabularyCard card = VocabularyCard::fromJson(makeCard(QString(letter)));
    // Replaces the random id from makeCard. Without this, the same letter in two lists would be
    // two unrelated cards and no row could be kept.
    card.id = idOf(letter);
    card.chineseDefinition = definition;
    return card;
}

// With the default null QChar no letter matches, so all definitions stay empty. With "abcd" and b,
// only the second card gets the changed text.
QList<VocabularyCard> letterCards(const QString &letters, QChar edited = QChar())
{
    QList<VocabularyCard> cards;
    for (QChar letter : letters)
        cards.append(letterCard(letter, letter == edited ? QStringLiteral("改过") : QString()));
    return cards;
}

// Reads the rows back through the model's role interface. Headwords made by letterCard are one
// letter long, so the result compares directly with a string such as "xabcd".
QString headwords(const CardListModel &model)
{
    QString letters;
    for (int row = 0; row < model.rowCount(); ++row)
        letters += model.data(model.index(row), CardListModel::HeadwordRole).toString();
    return letters;
}

} // namespace

class CardListModelTest : public QObject
{
    Q_OBJECT

private slots:
    // Which rows go, which come, which stay; applied in that order they make the new list.
    void diff_data()
    {
        QTest::addColumn<QString>("before");
        // A letter stands for a card id and its position for a row, so "abc" is a list of three
        // cards.
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("removed"); // old rows
        QTest::addColumn<QString>("inserted"); // new rows
        QTest::newRow("unchanged") << "abc"
                                   << "abc"
                                   << ""
                                   << "";
        QTest::newRow("a new card first") << "abc"
                                          << "xabc"
                                          << ""
                                          << "0";
        QTest::newRow("a new card last") << "abc"
                                         << "abcx"
                                         << ""
                                         << "3";
        // Inserted rows are positions in the finished list: x ends at row 1 and y at row 4,
        // counted with x already in place.
        QTest::newRow("two new cards apart") << "abc"
                                             << "axbcy"
                                             << ""
                                             << "1,4";
        QTest::newRow("the first removed") << "abc"
                                           << "bc"
                                           << "0"
                                           << "";
        QTest::newRow("two removed") << "abcde"
                                     << "ace"
                                     << "1,3"
                                     << "";
        // A move has no form of its own. Here c leaves old row 2 and comes in at new row 0, while
        // a and b are kept.
        QTest::newRow("one moved to the front") << "abc"
                                                << "cab"
                                                << "2"
                                                << "0";
        // One of the two can stay. The expected choice keeps b, takes a out of row 0 and puts it
        // back at row 1.
        QTest::newRow("two swapped") << "ab"
                                     << "ba"
                                     << "0"
                                     << "1";
        QTest::newRow("from nothing") << ""
                                      << "ab"
                                      << ""
                                      << "0,1";
        QTest::newRow("to nothing") << "ab"
                                    << ""
                                    << "0,1"
                                    << "";
        // The kept cards are b, c and e, which have the same order in both lists. Removing rows 5,
        // 3 and 0 leaves "bce"; inserting f at 0 gives "fbce", and x at 2 gives "fbxce".
        QTest::newRow("removed, added and moved at once") << "abcdef"
                                                          << "fbxce"
                                                          << "0,3,5"
                                                          << "0,2";
    }
    void diff()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, removed);
        QFETCH(QString, inserted);
        const std::optional<CardListDiff> diff = diffCardLists(idsOf(before), idsOf(after));
        // The result is optional, and a failed QVERIFY leaves the function, so the dereferences
        // below run only with a value.
        QVERIFY(diff);
        QCOMPARE(diff->removed, rows(removed));
        QCOMPARE(diff->inserted, rows(inserted));
        // Applying it, step by step, gives the new list.
        QString list = before;
        // Removal goes from the last row to the first, so the remaining old row numbers stay
        // valid. For "abcde" with rows 1 and 3, taking 3 and then 1 leaves "ace"; taking 1 first
        // would shift the letters and drop e instead of d.
        for (auto row = diff->removed.crbegin(); row != diff->removed.crend(); ++row)
            list.remove(*row, 1);
        // Insertion goes upwards, because a new row number is right only once the rows before it
        // are in place.
        for (int row : diff->inserted)
            list.insert(row, after[row]);
        QCOMPARE(list, after);
        // Each row of the new list has to be accounted for once, as kept or as inserted. The pairs
        // in kept are then checked to name the same letter on both sides.
        QCOMPARE(diff->kept.size() + diff->inserted.size(), qsizetype(after.size()));
        for (const auto &[oldRow, newRow] : diff->kept)
            QCOMPARE(before[oldRow], after[newRow]);
    }

    void aRepeatedIdCannotBeDiffed()
    {
        // The repeat is in the old list here and in the new list on the next line; either one must
        // give an empty optional.
        QVERIFY(!diffCardLists(idsOf(QStringLiteral("aba")), idsOf(QStringLiteral("ab"))));
        QVERIFY(!diffCardLists(idsOf(QStringLiteral("ab")), idsOf(QStringLiteral("abb"))));
    }

    // A filter's change: places in one list, both in order. Past the gap limit the rest is
    // one removal and one insertion.
    void orderedDiff_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // The limit is passed per case: 8 is roomy enough for the small lists here, while 0 and 1
        // force the fallback.
        QTest::addColumn<int>("maxGaps");
        QTest::addColumn<QString>("removed"); // old rows
        QTest::addColumn<QString>("inserted"); // new rows
        QTest::newRow("narrowed") << "0,1,2,3,4"
                                  << "1,3" << 8 << "0,2,4"
                                  << "";
        QTest::newRow("widened") << "1,3"
                                 << "0,1,2,3,4" << 8 << ""
                                 << "0,2,4";
        // Places 2 and 6 are in both lists and stay. Old rows 0 and 2 hold 0 and 4, which go; new
        // rows 0, 2 and 4 hold 1, 5 and 7, which come.
        QTest::newRow("some out, some in") << "0,2,4,6"
                                           << "1,2,5,6,7" << 8 << "0,2"
                                           << "0,2,4";
        QTest::newRow("to nothing") << "0,1"
                                    << "" << 8 << "0,1"
                                    << "";
        QTest::newRow("from nothing") << ""
                                      << "3,4" << 8 << ""
                                      << "0,1";
        // Equal lists have no gap, so even a limit of 0 must not trigger the fallback.
        QTest::newRow("unchanged") << "0,5,9"
                                   << "0,5,9" << 0 << ""
                                   << "";
        // Removing 1 uses up the single gap, and 0 and 2 are kept. The next difference, at 3, is
        // past the limit, so old rows 3 to 6 all go and new rows 2 and 3 come, although 4 and 6
        // are in both lists.
        QTest::newRow("past the limit, the rest as one") << "0,1,2,3,4,5,6"
                                                         << "0,2,4,6" << 1 << "1,3,4,5,6"
                                                         << "2,3";
        // The first difference is already one too many, so 1 and 2 are taken out and put back
        // instead of being kept.
        QTest::newRow("no gap allowed") << "0,1,2"
                                        << "1,2" << 0 << "0,1,2"
                                        << "0,1";
    }
    void orderedDiff()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, maxGaps);
        QFETCH(QString, removed);
        QFETCH(QString, inserted);
        // Converts the int rows to the qsizetype places that diffOrderedRows is given here. These
        // numbers are the values of the list; the numbers in removed and inserted are indexes into
        // it.
        const auto places = [](const QString &text) {
            QList<qsizetype> list;
            for (int row : rows(text))
                list.append(row);
            return list;
        };
        const QList<qsizetype> old = places(before);
        const QList<qsizetype> next = places(after);
        const CardListDiff diff = diffOrderedRows(old, next, maxGaps);
        QCOMPARE(diff.removed, rows(removed));
        QCOMPARE(diff.inserted, rows(inserted));
        // The replay follows the same order as in diff: removals from the end, then insertions
        // from the start.
        QList<qsizetype> list = old;
        for (auto row = diff.removed.crbegin(); row != diff.removed.crend(); ++row)
            list.remove(*row);
        for (int row : diff.inserted)
            list.insert(row, next[row]);
        QCOMPARE(list, next);
        for (const auto &[oldRow, newRow] : diff.kept)
            QCOMPARE(old[oldRow], next[newRow]);
    }

    // Typing in the search box changes rows, it does not reset them: a view keeps the
    // delegates of the cards still shown, and an index held on one stays on it.
    void aQueryChangesRowsWithoutReset_data()
    {
        QTest::addColumn<QString>("firstQuery");
        QTest::addColumn<QString>("secondQuery");
        QTest::addColumn<QString>("shown");
        QTest::newRow("narrowed") << ""
                                  << "word1"
                                  << "word1,word10,word11,word12";
        // Only word11 is shown at first, so three rows have to appear around it, two above and one
        // below.
        QTest::newRow("widened") << "word11"
                                 << "word1"
                                 << "word1,word10,word11,word12";
        QTest::newRow("cleared") << "word11"
                                 << ""
                                 << "word0,word1,word10,word11,word12,word2";
    }
    void aQueryChangesRowsWithoutReset()
    {
        QFETCH(QString, firstQuery);
        QFETCH(QString, secondQuery);
        QFETCH(QString, shown);
        QList<VocabularyCard> cards;
        for (const char *headword : {"word0", "word1", "word10", "word11", "word12", "word2"})
            cards.append(VocabularyCard::fromJson(makeCard(QString::fromLatin1(headword))));
        CardListModel model;
        // The tester follows the model's signals and checks that they agree with its rows; in this
        // mode an inconsistency counts as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setCards(cards);
        model.setQuery(firstQuery);
        // cards[3] is word11, which matches all the queries in the table, so it is shown both
        // before and after the change. A result of -1 would mean it was filtered out.
        const int heldRow = model.indexOfId(CardListModel::idText(cards[3].id));
        QVERIFY(heldRow >= 0);
        // A persistent index moves with its row when rows are inserted or removed correctly, and
        // turns invalid when its own row is removed or the model is reset.
        const QPersistentModelIndex held = model.index(heldRow);
        // The spies are created after the first query, so they count only what the second one
        // causes.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy counted(&model, &CardListModel::countChanged);

        model.setQuery(secondQuery);
        // This local list hides the helper of the same name. These headwords are longer than a
        // letter, so they are joined with commas for the comparison.
        QStringList headwords;
        for (int row = 0; row < model.rowCount(); ++row)
            headwords.append(model.data(model.index(row), CardListModel::HeadwordRole).toString());
        QCOMPARE(headwords.join(u','), shown);
        QCOMPARE(reset.count(), 0);
        // One query gives one count signal, even where rows change in more than one place.
        QCOMPARE(counted.count(), 1);
        QVERIFY(held.isValid());
        QCOMPARE(held.data(CardListModel::HeadwordRole).toString(), QStringLiteral("word11"));
    }

    // A new list changes only the rows that changed: no reset, and an index held on a card
    // elsewhere (the selection, the rows in view) stays on it.
    void changesAreIncremental_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QChar>("edited");
        // These three columns count signals, not rows. The cases touch at most one card, so at
        // most one signal of a kind is expected.
        QTest::addColumn<int>("insertions");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("redrawn");
        QTest::newRow("a card saved first") << "abcd"
                                            << "xabcd" << QChar() << 1 << 0 << 0;
        QTest::newRow("a card deleted") << "abcd"
                                        << "abd" << QChar() << 0 << 1 << 0;
        QTest::newRow("a card edited in place") << "abcd"
                                                << "abcd" << QChar(u'b') << 0 << 0 << 1;
        // The edited card is removed and inserted again, and the insertion already brings its new
        // content, so no dataChanged is expected.
        QTest::newRow("an edited card moved first") << "abcd"
                                                    << "dabc" << QChar(u'd') << 1 << 1 << 0;
        QTest::newRow("nothing changed") << "abcd"
                                         << "abcd" << QChar() << 0 << 0 << 0;
    }
    void changesAreIncremental()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QChar, edited);
        QFETCH(int, insertions);
        QFETCH(int, removals);
        QFETCH(int, redrawn);
        CardListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setCards(letterCards(before));
        // Card a is in each before and after list and is not the one edited or moved. Its row can
        // still shift, as from 0 to 1 when x is saved first.
        const QPersistentModelIndex held = model.index(int(before.indexOf(QLatin1Char('a'))));
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // The cards are built anew but have the same ids and, unless edited, the same content, so
        // the model has to compare them to leave unchanged rows alone.
        model.setCards(letterCards(after, edited));
        QCOMPARE(headwords(model), after);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(inserted.count(), insertions);
        QCOMPARE(removed.count(), removals);
        QCOMPARE(changed.count(), redrawn);
        QVERIFY(held.isValid());
        QCOMPARE(held.data(CardListModel::HeadwordRole).toString(), QStringLiteral("a"));
        QCOMPARE(held.row(), int(after.indexOf(QLatin1Char('a'))));
        // Checks the content as well as the signals: the new definition must arrive both for a
        // card edited in place and for one that moved.
        if (!edited.isNull())
            QCOMPARE(model.cardAt(int(after.indexOf(edited)))->chineseDefinition(), QStringLiteral("改过"));
    }

    void search_data()
    {
        QTest::addColumn<QJsonObject>("card");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        // The fields mostly hold different words, so a hit can be traced to its field: "requests",
        // for instance, is only in sourceText.
        const QJsonObject rich = makeCard(QStringLiteral("Concurrent"),
            {{QStringLiteral("sourceText"), QStringLiteral("concurrent requests")},
                {QStringLiteral("chineseDefinition"), QStringLiteral("同时发生的")},
                {QStringLiteral("englishExplanation"), QStringLiteral("happening at the same time")},
                {QStringLiteral("examples"),
                    QJsonArray {QJsonObject {{QStringLiteral("english"), QStringLiteral("Two concurrent events.")},
                        {QStringLiteral("chinese"), QStringLiteral("两件同时的事。")}}}},
                {QStringLiteral("relatedWords"),
                    QJsonObject {{QStringLiteral("sameRoot"), QJsonArray {}},
                        {QStringLiteral("synonyms"), QJsonArray {QStringLiteral("simultaneous - 同时的")}},
                        {QStringLiteral("antonyms"), QJsonArray {}}}},
                {QStringLiteral("tags"), QJsonArray {QStringLiteral("computing")}},
                {QStringLiteral("pronunciation"), QStringLiteral("/kənˈkʌrənt/")},
                {QStringLiteral("roots"), QStringLiteral("currere")},
                {QStringLiteral("usageNotes"), QStringLiteral("formal")},
                {QStringLiteral("partOfSpeech"), QStringLiteral("adjective")}});
        // Spaces and the line break around the query are ignored, and so is case, so this finds
        // "Concurrent".
        QTest::newRow("headword, any case, padded query") << rich << QStringLiteral("  CONCUR \n") << true;
        QTest::newRow("source text") << rich << QStringLiteral("requests") << true;
        QTest::newRow("Chinese definition") << rich << QStringLiteral("同时发生") << true;
        QTest::newRow("English explanation") << rich << QStringLiteral("same time") << true;
        QTest::newRow("example Chinese") << rich << QStringLiteral("两件") << true;
        QTest::newRow("related words") << rich << QStringLiteral("simultaneous") << true;
        QTest::newRow("tags") << rich << QStringLiteral("computing") << true;
        QTest::newRow("pronunciation is not searched") << rich << QStringLiteral("kənˈ") << false;
        QTest::newRow("roots are not searched") << rich << QStringLiteral("currere") << false;
        QTest::newRow("usage notes are not searched") << rich << QStringLiteral("formal") << false;
        QTest::newRow("part of speech is not searched") << rich << QStringLiteral("adjective") << false;
        // The explanation ends in "time" and the English example starts with "Two". Fields joined
        // by a plain space would match here, so a match has to lie within one field.
        QTest::newRow("no match across two fields") << rich << QStringLiteral("time two") << false;
        // U+0301 is a combining accent, so é can be one character or e plus the accent. Both
        // spellings must match, in this direction and in the next case.
        QTest::newRow("decomposed query finds the composed text")
            << makeCard(QStringLiteral("café")) << QStringLiteral("cafe\u0301") << true;
        QTest::newRow("composed query finds the decomposed text")
            << makeCard(QStringLiteral("cafe\u0301")) << QStringLiteral("café") << true;
    }
    void search()
    {
        QFETCH(QJsonObject, card);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        CardListModel model;
        model.setCards({VocabularyCard::fromJson(card)});
        model.setQuery(query);
        // The model holds a single card, so a row count of 1 means a match and 0 means none.
        QCOMPARE(model.rowCount() == 1, matches);
    }

    void blankQueryKeepsEverythingInOrder()
    {
        CardListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The order b, a, ab is deliberately not alphabetical, so a model that sorted its rows
        // would fail below.
        model.setCards({VocabularyCard::fromJson(makeCard(QStringLiteral("b"))),
            VocabularyCard::fromJson(makeCard(QStringLiteral("a"))),
            VocabularyCard::fromJson(makeCard(QStringLiteral("ab")))});
        model.setQuery(QStringLiteral("a"));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(0), CardListModel::HeadwordRole).toString(), QStringLiteral("a"));
        QCOMPARE(model.data(model.index(1), CardListModel::HeadwordRole).toString(), QStringLiteral("ab"));
        // A query of white space alone counts as no query: all three cards return, with b in front
        // of a again.
        model.setQuery(QStringLiteral(" \n\t "));
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(0), CardListModel::HeadwordRole).toString(), QStringLiteral("b"));
    }

    void tenThousandCardsFilterAndReset()
    {
        QList<VocabularyCard> cards;
        for (int i = 0; i < 10000; ++i)
            cards.append(VocabularyCard::fromJson(makeCard(QStringLiteral("word%1").arg(i))));
        CardListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy counted(&model, &CardListModel::countChanged);
        model.setCards(cards);
        QCOMPARE(model.rowCount(), 10000);
        model.setQuery(QStringLiteral("word999"));
        // word999, word9990 .. word9999
        QCOMPARE(model.rowCount(), 11);
        // The first match in list order is word999. Its id must also be found in lower case, and
        // text that is no id at all gives -1.
        const QString id = model.idAt(0);
        QCOMPARE(model.indexOfId(id.toLower()), 0);
        QCOMPARE(model.indexOfId(QStringLiteral("missing")), -1);
        // One count change comes from setCards and one from the query; the comparison leaves room
        // for more.
        QVERIFY(counted.count() >= 2);
        // A long pasted text is simply a query that matches nothing.
        model.setQuery(QString(5000, QLatin1Char('x')));
        QCOMPARE(model.rowCount(), 0);
    }
};

// Runs without an application object. The model's signals are delivered directly, so the spies are
// filled as soon as a call returns and no event loop is needed.
QTEST_APPLESS_MAIN(CardListModelTest)
#include "tst_cardlistmodel.moc"
