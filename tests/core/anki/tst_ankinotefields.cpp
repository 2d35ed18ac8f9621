#include "anki/AnkiNoteFields.h"
#include "anki/AnkiNoteType.h"

#include <QTest>

using namespace kelvark;

namespace {

VocabularyCard sampleCard()
{
    VocabularyCard card;
    card.id = QUuid::fromString(u"7d444840-9dc0-11d1-b245-5ffdce74fad2"_qs);
    card.sourceText = u"take off"_qs;
    card.headword = u"take off"_qs;
    card.pronunciation = u"/teɪk ɒf/"_qs;
    card.partOfSpeech = u"phr. v."_qs;
    card.chineseDefinition = u"起飞；脱下"_qs;
    card.englishExplanation = u"to leave the ground & begin to fly"_qs;
    card.examples
        = {{u"The plane took off <late>."_qs, u"飞机起飞晚了。"_qs}, {u"  "_qs, u""_qs}, {u""_qs, u"只有中文"_qs}};
    card.roots = u"take + off"_qs;
    card.usageNotes = u"line one\nline two"_qs;
    card.relatedWords = RelatedWords {{u"intake"_qs}, {u"depart"_qs, u" "_qs}, {}};
    return card;
}

} // namespace

class TestAnkiNoteFields : public QObject
{
    Q_OBJECT

private slots:
    void htmlTextShowsThePlainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("plain") << u"hello 你好"_qs << u"hello 你好"_qs;
        QTest::newRow("markup is text") << u"<b>x</b> & y"_qs << u"&lt;b&gt;x&lt;/b&gt; &amp; y"_qs;
        QTest::newRow("quotes") << u"say \"hi\" 'there'"_qs << u"say &quot;hi&quot; 'there'"_qs;
        QTest::newRow("entity stays text") << u"&amp;"_qs << u"&amp;amp;"_qs;
        QTest::newRow("line breaks") << u"a\nb\r\nc\rd"_qs << u"a<br>b<br>c<br>d"_qs;
        QTest::newRow("tab") << u"a\tb"_qs << u"a&#9;b"_qs;
        QTest::newRow("other control characters dropped") << u"a\u0001b\u007f"_qs << u"ab"_qs;
        QTest::newRow("sound reference is text") << u"[sound:x.mp3]"_qs << u"[sound:x.mp3]"_qs;
    }
    void htmlTextShowsThePlainText()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(anki::htmlText(text), html);
    }

    void fieldsFollowTheNoteType()
    {
        const VocabularyCard card = sampleCard();
        const QStringList values = anki::noteFieldValues(card, true);
        QCOMPARE(values.size(), anki::noteTypeFields().size());
        QCOMPARE(values.at(0), u"take off"_qs);
        QCOMPARE(values.at(1), u"/teɪk ɒf/"_qs);
        QCOMPARE(values.at(2), u"<i>phr. v.</i> 起飞；脱下"_qs);
        QCOMPARE(values.at(3), u"to leave the ground &amp; begin to fly"_qs);
        // Blank examples are left out; a Chinese-only one keeps its Chinese.
        QCOMPARE(values.at(4),
            u"<ul class=\"examples\"><li>The plane took off &lt;late&gt;.<br><span "
            u"class=\"example-zh\">飞机起飞晚了。</span></li>"
            "<li><span class=\"example-zh\">只有中文</span></li></ul>"_qs);
        QCOMPARE(values.at(5), u"take + off"_qs);
        QCOMPARE(values.at(6), u"line one<br>line two"_qs);
        QCOMPARE(values.at(7), u"同词根：intake<br>近义词：depart"_qs);
        QCOMPARE(values.at(8), u"[sound:quillmere-7d444840-9dc0-11d1-b245-5ffdce74fad2.mp3]"_qs);
        QCOMPARE(anki::noteFieldValues(card, false).at(8), QString());
    }

    void emptyCardHasEmptyFields()
    {
        VocabularyCard card;
        card.id = QUuid::createUuid();
        card.sourceText = u"word"_qs;
        const QStringList values = anki::noteFieldValues(card, false);
        // The headword falls back to the looked-up text: Anki needs a first field.
        QCOMPARE(values.at(0), u"word"_qs);
        for (qsizetype i = 1; i < values.size(); ++i)
            QVERIFY2(values.at(i).isEmpty(), qPrintable(anki::noteTypeFields().at(i)));
    }

    void tagsHoldNoSpaces_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("noteTags");
        QTest::newRow("kept") << QStringList {u"GRE"_qs, u"考研"_qs} << QStringList {u"GRE"_qs, u"考研"_qs};
        QTest::newRow("spaces joined") << QStringList {u" phrasal  verb "_qs, u"a\u3000b"_qs}
                                       << QStringList {u"phrasal_verb"_qs, u"a_b"_qs};
        QTest::newRow("blank and repeated dropped")
            << QStringList {u""_qs, u"  "_qs, u"GRE"_qs, u"gre"_qs} << QStringList {u"GRE"_qs};
    }
    void tagsHoldNoSpaces()
    {
        QFETCH(QStringList, tags);
        QFETCH(QStringList, noteTags);
        VocabularyCard card;
        card.tags = tags;
        QCOMPARE(anki::noteTags(card), noteTags);
    }
};

QTEST_GUILESS_MAIN(TestAnkiNoteFields)
#include "tst_ankinotefields.moc"
