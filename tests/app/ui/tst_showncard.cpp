/*
 * Checks that ShownCard announces just the fields that change when it is given another card, and
 * that its properties have the shapes a view reads. The first test shows a card, connects the
 * signals ShownCard itself declares to the one slot note(), then shows an edited copy and compares
 * the signal names heard, in order, with the expected list. The slot finds a name through the
 * index of the signal that called it, so the table of names must be filled before the second show.
 * The second test reads the properties by name, as a view would.
 */
#include "controllers/ShownCard.h"

#include <QMetaMethod>
#include <QTest>

using namespace kelvark;

namespace {

// Each call makes a new id, so two calls never give the same card; a test that wants an unchanged
// card has to copy one.
VocabularyCard sampleCard()
{
    VocabularyCard card;
    card.id = QUuid::createUuid();
    card.headword = QStringLiteral("concurrent");
    card.pronunciation = QStringLiteral("/kənˈkʌrənt/");
    card.partOfSpeech = QStringLiteral("adjective");
    card.sourceText = QStringLiteral("concurrent");
    card.chineseDefinition = QStringLiteral("同时发生的");
    card.englishExplanation = QStringLiteral("happening at the same time");
    card.examples = {{QStringLiteral("Two concurrent events."), QStringLiteral("两件同时发生的事。")}};
    card.roots = QStringLiteral("con- + currere");
    card.usageNotes = QStringLiteral("常用于 concurrent users");
    card.tags = {QStringLiteral("cet6")};
    // In order: same root, synonyms and antonyms, the last left empty.
    card.relatedWords = RelatedWords {{QStringLiteral("concurrence")}, {QStringLiteral("simultaneous")}, {}};
    return card;
}

} // namespace

class ShownCardTest : public QObject
{
    Q_OBJECT

private slots:
    // Another card announces the fields that differ and no other, so the view redraws
    // only those.
    void anotherCardAnnouncesOnlyWhatDiffers_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("announced");
        QTest::newRow("the same card") << "none" << QStringList {};
        // The review date is not among the announced fields, so a card that differs only there
        // stays silent.
        QTest::newRow("the same fields, another review date") << "review" << QStringList {};
        // Order counts, as the lists are compared item by item: the single fields first,
        // fieldsChanged once at the end.
        QTest::newRow("another headword and source")
            << "headword" << QStringList {"headwordChanged", "sourceTextChanged", "fieldsChanged"};
        QTest::newRow("one sentence's translation")
            << "translation" << QStringList {"examplesChanged", "fieldsChanged"};
        QTest::newRow("one more tag") << "tag" << QStringList {"tagsChanged", "fieldsChanged"};
        QTest::newRow("another meta line") << "meta" << QStringList {"metaTextChanged", "fieldsChanged"};
        QTest::newRow("related words gone") << "related" << QStringList {"relatedWordsChanged", "fieldsChanged"};
    }
    void anotherCardAnnouncesOnlyWhatDiffers()
    {
        QFETCH(QString, edit);
        QFETCH(QStringList, announced);
        ShownCard shown;
        const VocabularyCard before = sampleCard();
        // Shown before the signals are connected, so filling the blank object is not heard.
        QVERIFY(shown.show(before));
        // A copy keeps the id, leaving the edit below as the only difference. The "none" and
        // "meta" rows match no branch and keep the card as it is.
        VocabularyCard after = before;
        if (edit == QLatin1String("review"))
            after.nextReviewAt = QDateTime::currentDateTimeUtc();
        else if (edit == QLatin1String("headword"))
            after.headword = after.sourceText = QStringLiteral("concur");
        else if (edit == QLatin1String("translation"))
            after.examples[0].chinese = QStringLiteral("两件并发的事。");
        else if (edit == QLatin1String("tag"))
            after.tags.append(QStringLiteral("academic"));
        else if (edit == QLatin1String("related"))
            after.relatedWords.reset();

        QStringList heard;
        const QMetaObject *meta = shown.metaObject();
        // Starting at methodOffset() leaves out what QObject declares, such as destroyed and
        // objectNameChanged. A signal added to ShownCard is picked up here without a change to the
        // test.
        for (int at = meta->methodOffset(); at < meta->methodCount(); ++at) {
            const QMetaMethod method = meta->method(at);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            const QString name = QString::fromLatin1(method.name());
            // Connecting by QMetaMethod lets one slot serve signals that are known only at run
            // time; the slot is looked up by its normalized signature.
            connect(&shown, method, this, metaObject()->method(metaObject()->indexOfSlot("note()")));
            m_names.insert(method.methodIndex(), name);
        }
        // Recording lasts only for the show() below. Sender and receiver share a thread, so the
        // slot has run for each signal by the time show() returns.
        m_noted = &heard;
        const QString metaText = edit == QLatin1String("meta") ? QStringLiteral("word · adjective") : QString();
        // The return value must agree with the signals: true when something was announced, false
        // when nothing was.
        QCOMPARE(shown.show(after, metaText), !announced.isEmpty());
        m_noted = nullptr;
        QCOMPARE(heard, announced);
        // The new card is kept even where show() returned false, as with a changed review date.
        QCOMPARE(shown.card(), after);
    }

    // What the view reads: every field, the sentences and related words in the shapes the
    // sentence and related-word views take.
    void fieldsReadAsTheViewTakesThem()
    {
        ShownCard shown;
        QVERIFY(shown.isBlank());
        QVERIFY(shown.show(sampleCard()));
        QVERIFY(!shown.isBlank());
        QCOMPARE(shown.property("headword").toString(), QStringLiteral("concurrent"));
        QCOMPARE(shown.property("pronunciation").toString(), QStringLiteral("/kənˈkʌrənt/"));
        // sampleCard() sets no item type, so this is the default.
        QCOMPARE(shown.property("itemType").toString(), QStringLiteral("word"));
        QVERIFY(shown.property("metaText").toString().isEmpty());
        const QVariantList examples = shown.property("examples").toList();
        QCOMPARE(examples.size(), 1);
        QCOMPARE(
            examples[0].toMap().value(QStringLiteral("english")).toString(), QStringLiteral("Two concurrent events."));
        QCOMPARE(examples[0].toMap().value(QStringLiteral("chinese")).toString(), QStringLiteral("两件同时发生的事。"));
        const QVariantMap related = shown.property("relatedWords").toMap();
        QCOMPARE(related.value(QStringLiteral("sameRoot")).toStringList(), QStringList {"concurrence"});
        QCOMPARE(related.value(QStringLiteral("synonyms")).toStringList(), QStringList {"simultaneous"});
        QCOMPARE(related.value(QStringLiteral("antonyms")).toStringList(), QStringList {});
        QCOMPARE(shown.property("tags").toStringList(), QStringList {"cet6"});
        // A card without related words must read as an empty map, not as a map of empty lists.
        VocabularyCard bare = sampleCard();
        bare.relatedWords.reset();
        shown.show(bare);
        QVERIFY(shown.property("relatedWords").toMap().isEmpty());
    }

public slots:
    // A public slot, because Qt Test runs private slots as tests. senderSignalIndex() is valid
    // only inside a slot called by a signal, and it matches the methodIndex() used as the key in
    // m_names.
    void note()
    {
        if (m_noted)
            m_noted->append(m_names.value(senderSignalIndex()));
    }

private:
    QHash<int, QString> m_names;
    // Points at a test's local list while it records; null makes note() ignore the signal.
    QStringList *m_noted = nullptr;
};

QTEST_GUILESS_MAIN(ShownCardTest)
#include "tst_showncard.moc"
