/*
 * Checks the text rules of kelvark::text with Qt Test: trimming and lower-casing, counting visible
 * characters, and composing to NFC. The _data slots fill tables that QtTest feeds row by row to
 * the slot of the same name, so their column names and types must match the QFETCH lines.
 */
#include "support/TextRules.h"

#include <QTest>

using namespace kelvark;

class TextRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks and line breaks") << QStringLiteral(" \n\tBrown Fox \r\n") << QStringLiteral("brown fox");
        QTest::newRow("inner space kept") << QStringLiteral("A  B") << QStringLiteral("a  b");
        QTest::newRow("ideographic space trimmed") << QStringLiteral("\u3000Word\u3000") << QStringLiteral("word");
        QTest::newRow("no-break space trimmed") << QStringLiteral("\u00a0Word") << QStringLiteral("word");
        // Locale-independent: a Turkish locale must not turn I into dotless ı.
        QTest::newRow("capital I") << QStringLiteral("IDEA") << QStringLiteral("idea");
        // A null and an empty QString compare equal, so either result passes.
        QTest::newRow("only blanks") << QStringLiteral(" \n ") << QString();
        QTest::newRow("chinese untouched") << QStringLiteral(" 生词 ") << QStringLiteral("生词");
    }
    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QLocale::setDefault(QLocale(QLocale::Turkish));
        QCOMPARE(text::normalize(input), expected);
        QLocale::setDefault(QLocale::c());
    }

    void graphemeCount_data()
    {
        QTest::addColumn<QString>("input");
        // The rows wrap their numbers in qsizetype because QtTest wants exactly the column's type.
        QTest::addColumn<qsizetype>("expected");
        QTest::newRow("empty") << QString() << qsizetype(0);
        QTest::newRow("ascii") << QStringLiteral("word") << qsizetype(4);
        QTest::newRow("decomposed e-acute is one") << QStringLiteral("cafe\u0301") << qsizetype(4);
        QTest::newRow("emoji outside the BMP") << QStringLiteral("a\U0001F600") << qsizetype(2);
        // Two code points in four UTF-16 units, yet one visible character.
        QTest::newRow("flag pair") << QStringLiteral("\U0001F1E8\U0001F1F3") << qsizetype(1);
        QTest::newRow("chinese") << QStringLiteral("生词本") << qsizetype(3);
        QTest::newRow("CR LF is one") << QStringLiteral("a\r\nb") << qsizetype(3);
    }
    void graphemeCount()
    {
        QFETCH(QString, input);
        QFETCH(qsizetype, expected);
        QCOMPARE(text::graphemeCount(input), expected);
    }

    void nfcMakesDecomposedEqual()
    {
        // QString compares code units, four against five here, so equality below can only come
        // from composing.
        QVERIFY(QStringLiteral("caf\u00e9") != QStringLiteral("cafe\u0301"));
        QCOMPARE(text::nfc(QStringLiteral("cafe\u0301")), QStringLiteral("caf\u00e9"));
    }
};

QTEST_GUILESS_MAIN(TextRulesTest)
#include "tst_textrules.moc"
