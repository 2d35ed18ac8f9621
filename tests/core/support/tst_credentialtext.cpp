/*
 * Checks, row by row, which characters make hasControlCharacters refuse a text: blanks, symbols,
 * Chinese characters and empty text pass, while control characters and Unicode line breaks are
 * refused wherever they stand.
 */
#include "support/CredentialText.h"

#include <QTest>

using namespace kelvark;

class CredentialTextTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void controlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("plain key") << QStringLiteral("sk-0123456789abcdef") << false;
        QTest::newRow("password with blanks and symbols") << QStringLiteral("my pass: #1!") << false;
        QTest::newRow("chinese password") << QStringLiteral("密码 口令") << false;
        // U+00A0 comes directly after the C1 controls, which end at U+009F, so this row pins the
        // upper edge of that range.
        QTest::newRow("no-break space inside") << QStringLiteral("sk-a\u00a0b") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("line feed inside") << QStringLiteral("sk-abc\ndef") << true;
        QTest::newRow("header injection") << QStringLiteral("sk-abc\r\nX-Forwarded-Host: evil.example") << true;
        QTest::newRow("carriage return only") << QStringLiteral("sk-abc\rdef") << true;
        QTest::newRow("tab inside") << QStringLiteral("sk-abc\tdef") << true;
        // The length of 10 is given because the text would otherwise end at the NUL: six
        // characters, the NUL and three more.
        QTest::newRow("NUL") << QString::fromUtf16(u"sk-abc\0def", 10) << true;
        // Nothing may follow \x7f in this literal: "def" would be read as further hex digits of
        // the escape.
        QTest::newRow("DEL") << QStringLiteral("sk-abc\x7f") << true;
        QTest::newRow("C1 next line") << QStringLiteral("sk-abc\u0085def") << true;
        // U+2028 and U+2029 are separators, not control characters by Unicode category, so a test
        // for that category alone would miss them.
        QTest::newRow("line separator") << QStringLiteral("sk-abc\u2028def") << true;
        QTest::newRow("paragraph separator") << QStringLiteral("sk-abc\u2029def") << true;
        // Trimming before the check removes these; unchecked they are still refused.
        QTest::newRow("trailing line feed") << QStringLiteral("sk-abc\n") << true;
    }
    void controlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        QCOMPARE(hasControlCharacters(text), refused);
    }
};

QTEST_GUILESS_MAIN(CredentialTextTest)
#include "tst_credentialtext.moc"
