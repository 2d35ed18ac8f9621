/*
 * Checks three plain functions of the flitespeech namespace: one cuts a text into pieces, the
 * other two turn a speaking rate and a pitch into numbers for the voice. A _data method fills the
 * rows that the test method of the same name then fetches one at a time, while the check of a very
 * long text builds its own input.
 */
#include "speech/FliteSpeechRules.h"

#include <QTest>

using namespace kelvark;

class FliteSpeechRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void utterances_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        const QString word = u"word "_qs.repeated(60); // 300 code units
        QTest::newRow("one word") << u"  hello \n"_qs << QStringList {u"hello"_qs};
        QTest::newRow("blank") << u" \n\t"_qs << QStringList {};
        QTest::newRow("sentences") << u"It rains. Does it? Yes!\nAgain; and again: done"_qs
                                   << QStringList {u"It rains."_qs, u"Does it?"_qs, u"Yes!"_qs, u"Again;"_qs,
                                          u"and again:"_qs, u"done"_qs};
        // A full stop inside a number or an abbreviation without a space is no end.
        QTest::newRow("stop inside a word")
            << u"Pi is 3.14 and e.g.this"_qs << QStringList {u"Pi is 3.14 and e.g.this"_qs};
        // The limit is 200 code units. The trimmed text has 299, with a space at index 199, so the
        // first piece is the 199 units before that space, the space is dropped, and the 99 units
        // from index 200 on make the second piece.
        QTest::newRow("long sentence cut at a word")
            << word.trimmed() << QStringList {word.left(199).trimmed(), word.mid(200).trimmed()};
        QTest::newRow("long word cut at the limit") << u"a"_qs.repeated(
            450) << QStringList {u"a"_qs.repeated(200), u"a"_qs.repeated(200), u"a"_qs.repeated(50)};
        // U+1F600 is two code units: never split between them.
        QTest::newRow("surrogate pair at the limit") << u"a"_qs.repeated(199) + u"\U0001F600"_qs + u"b"_qs
                                                     << QStringList {u"a"_qs.repeated(199), u"\U0001F600b"_qs};
    }

    void utterances()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QCOMPARE(flitespeech::utterances(text), pieces);
    }

    void longTextsAreCutAtAWord()
    {
        const QString text = u"Twelve char "_qs.repeated(200); // 2400 code units, no sentence end
        const QStringList pieces = flitespeech::utterances(text);
        // Joining puts back the space dropped at a cut, so the size can be held against the text
        // limit: not above it, and short of it by less than one 12-unit repeat.
        const QString spoken = pieces.join(u' ');
        QVERIFY(spoken.size() <= flitespeech::maximumTextLength);
        QVERIFY(spoken.size() > flitespeech::maximumTextLength - 12);
        QVERIFY2(spoken.endsWith(u"char"_qs) || spoken.endsWith(u"Twelve"_qs), qPrintable(spoken.right(20)));
        for (const QString &piece : pieces)
            QVERIFY(piece.size() <= flitespeech::maximumUtteranceLength);
    }

    void durationStretch_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<float>("stretch");
        QTest::newRow("normal") << 0.0 << 1.0f;
        QTest::newRow("slowest") << -1.0 << 3.0f;
        // Below zero the stretch grows by 2 per unit of rate: 1 + 2 * 0.14 = 1.28, and 3 at -1,
        // where it stops growing.
        QTest::newRow("the player's pace") << -0.14 << 1.28f;
        QTest::newRow("fastest") << 1.0 << float(1.0 - 100.0 / 175.0);
        QTest::newRow("beyond the range") << -4.0 << 3.0f;
    }

    void durationStretch()
    {
        QFETCH(double, rate);
        QFETCH(float, stretch);
        QCOMPARE(flitespeech::durationStretch(rate), stretch);
    }

    void targetPitchMean_data()
    {
        QTest::addColumn<float>("voiceMean");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<float>("mean");
        QTest::newRow("the voice's own") << 170.0f << 0.0 << 170.0f;
        QTest::newRow("highest") << 100.0f << 1.0 << 180.0f;
        QTest::newRow("lowest") << 100.0f << -1.0 << 20.0f;
        // A mean of 100 lands exactly on 20 at the lowest pitch; 60 would end below that and is
        // held at 20.
        QTest::newRow("never below the floor") << 60.0f << -1.0 << 20.0f;
        QTest::newRow("beyond the range") << 100.0f << 3.0 << 180.0f;
    }

    void targetPitchMean()
    {
        QFETCH(float, voiceMean);
        QFETCH(double, pitch);
        QFETCH(float, mean);
        QCOMPARE(flitespeech::targetPitchMean(voiceMean, pitch), mean);
    }
};

QTEST_APPLESS_MAIN(FliteSpeechRulesTest)
#include "tst_flitespeechrules.moc"
