#include "CardFixtures.h"
#include "CardListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace kelvark;
using kelvark::test::makeCard;

class CardListModelTest : public QObject
{
    Q_OBJECT

private slots:
    void search_data()
    {
        QTest::addColumn<QJsonObject>("card");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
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
        QTest::newRow("no match across two fields") << rich << QStringLiteral("time two") << false;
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
        QCOMPARE(model.rowCount() == 1, matches);
    }

    void blankQueryKeepsEverythingInOrder()
    {
        CardListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setCards({VocabularyCard::fromJson(makeCard(QStringLiteral("b"))),
            VocabularyCard::fromJson(makeCard(QStringLiteral("a"))),
            VocabularyCard::fromJson(makeCard(QStringLiteral("ab")))});
        model.setQuery(QStringLiteral("a"));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(0), CardListModel::HeadwordRole).toString(), QStringLiteral("a"));
        QCOMPARE(model.data(model.index(1), CardListModel::HeadwordRole).toString(), QStringLiteral("ab"));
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
        const QString id = model.idAt(0);
        QCOMPARE(model.indexOfId(id.toLower()), 0);
        QCOMPARE(model.indexOfId(QStringLiteral("missing")), -1);
        QVERIFY(counted.count() >= 2);
        // A long pasted text is simply a query that matches nothing.
        model.setQuery(QString(5000, QLatin1Char('x')));
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_APPLESS_MAIN(CardListModelTest)
#include "tst_cardlistmodel.moc"
