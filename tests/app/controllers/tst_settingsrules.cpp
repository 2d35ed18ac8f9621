/*
 * Checks, row by row, which status lines count as failures and how a voice name and its quality
 * number become a label. Qt Test runs each _data function first, then the function of the same
 * name once per row, so the column names and types must match the QFETCH calls. The tested
 * functions are called without an object, on the exact Chinese wording.
 */
#include "controllers/SettingsController.h"
#include "controllers/SpeechSettings.h"

#include <QTest>

using namespace kelvark;

// The settings views' pure rules: which message lines are failures (red), and how a system
// voice is named.
class SettingsRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messageColours_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("settingsRed");
        QTest::addColumn<bool>("elevenLabsRed");
        QTest::addColumn<bool>("prefetchRed");
        QTest::newRow("empty key") << QStringLiteral("没有保存：API Key 为空。") << true << false << false;
        QTest::newRow("connection failed") << QStringLiteral("连接失败：timed out") << true << true << false;
        // This line and the next both contain 停止, so a rule matching that word alone would turn
        // the user's own stop red.
        QTest::newRow("stopped by the user") << QStringLiteral("已停止批量缓存。") << false << false << false;
        QTest::newRow("stopped by an error") << QStringLiteral("缓存停止：quota") << false << false << true;
        QTest::newRow("saved") << QStringLiteral("已保存。") << false << false << false;
    }
    void messageColours()
    {
        QFETCH(QString, message);
        QFETCH(bool, settingsRed);
        QFETCH(bool, elevenLabsRed);
        QFETCH(bool, prefetchRed);
        QCOMPARE(SettingsController::isSettingsFailure(message), settingsRed);
        QCOMPARE(SpeechSettings::isElevenLabsFailure(message), elevenLabsRed);
        QCOMPARE(SpeechSettings::isPrefetchFailure(message), prefetchRed);
    }

    void voiceOptionLabel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("label");
        QTest::newRow("premium, quality 3") << QStringLiteral("Ava (Premium)") << 3 << QStringLiteral("Ava（高音质）");
        QTest::newRow("enhanced, quality 2")
            << QStringLiteral("Tom (Enhanced)") << 2 << QStringLiteral("Tom（优化音质）");
        QTest::newRow("plain") << QStringLiteral("english-us") << 1 << QStringLiteral("english-us（普通）");
        // A quality of 7 falls back to 普通, and the suffix is stripped even when repeated: both
        // (Premium) endings go and only x is left.
        QTest::newRow("unknown quality") << QStringLiteral("x (Premium) (Premium)") << 7 << QStringLiteral("x（普通）");
    }
    void voiceOptionLabel()
    {
        QFETCH(QString, name);
        QFETCH(int, quality);
        QFETCH(QString, label);
        QCOMPARE(SpeechSettings::voiceOptionLabel(name, quality), label);
    }
};

QTEST_APPLESS_MAIN(SettingsRulesTest)
#include "tst_settingsrules.moc"
