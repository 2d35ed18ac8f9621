/*
 * Exercises the lookup and settings view models without a window or an application object. The
 * lookup cases build a fresh model, drive it through its setters and watch its signals with spies,
 * so no state passes from one case to the next. The settings cases call static functions that
 * classify a status message or format a voice name. Most slots come in pairs, where the data slot
 * supplies rows and its partner checks one row at a time.
 */
#include "LookupViewModel.h"
#include "SettingsViewModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace kelvark;

class ViewModelsTest : public QObject
{
    Q_OBJECT

private slots:
    void manualLookup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("submitted");
        QTest::newRow("a word") << QStringLiteral("serendipity") << true;
        // U+3000 is the full-width ideographic space, so blank input is judged by Unicode
        // whitespace and not just by ASCII blanks.
        QTest::newRow("only blanks and line breaks") << QStringLiteral(" \n\t\u3000 ") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("5,000 characters") << QString(5000, QLatin1Char('a')) << true;
    }
    void manualLookup()
    {
        QFETCH(QString, text);
        QFETCH(bool, submitted);
        LookupViewModel model;
        // The spy has to be connected before the model is driven, as it records only signals
        // emitted after its creation.
        QSignalSpy requested(&model, &LookupViewModel::manualLookupRequested);
        model.setManualLookupText(text);
        QCOMPARE(model.canSubmit(), submitted);
        model.lookupManualText();
        QCOMPARE(requested.count(), submitted ? 1 : 0);
        // Comparing lengths shows that the text is not cut: the long row must arrive with all 5000
        // characters, the single word with 11.
        if (submitted)
            QCOMPARE(requested.at(0).at(0).toString().size(), text.size());
    }

    void saveOnlyInTheReadyState()
    {
        LookupViewModel model;
        QSignalSpy saved(&model, &LookupViewModel::saveRequested);
        model.saveLookupResult();
        model.setLoading(QStringLiteral("word"));
        model.saveLookupResult();
        model.setFailed(QString(), QStringLiteral("失败"));
        model.saveLookupResult();
        // One count covers three attempts, made in the initial, loading and failed states, and
        // none of them may emit.
        QCOMPARE(saved.count(), 0);
        model.setReady(
            QStringLiteral("word"), {{QStringLiteral("headword"), QStringLiteral("word")}}, QStringLiteral("library"));
        model.saveLookupResult();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), QStringLiteral("word"));
    }

    void sourceLabel_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("label");
        QTest::newRow("library") << QStringLiteral("library") << QStringLiteral("生词本");
        QTest::newRow("recent cache") << QStringLiteral("recentCache") << QStringLiteral("最近查询");
        QTest::newRow("the service shows none") << QStringLiteral("deepSeek") << QString();
    }
    void sourceLabel()
    {
        QFETCH(QString, source);
        QFETCH(QString, label);
        LookupViewModel model;
        model.setReady(QStringLiteral("x"), {}, source);
        QCOMPARE(model.sourceLabel(), label);
    }

    void messageColours_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("settingsRed");
        QTest::addColumn<bool>("elevenLabsRed");
        QTest::addColumn<bool>("prefetchRed");
        QTest::newRow("empty key") << QStringLiteral("没有保存：API Key 为空。") << true << false << false;
        QTest::newRow("connection failed") << QStringLiteral("连接失败：timed out") << true << true << false;
        QTest::newRow("stopped by the user") << QStringLiteral("已停止批量缓存。") << false << false << false;
        // This message and the one stopped by the user both report a stop, yet only this one
        // counts as a failure, so the predicate must tell the wordings apart.
        QTest::newRow("stopped by an error") << QStringLiteral("缓存停止：quota") << false << false << true;
        QTest::newRow("saved") << QStringLiteral("已保存。") << false << false << false;
    }
    void messageColours()
    {
        QFETCH(QString, message);
        QFETCH(bool, settingsRed);
        QFETCH(bool, elevenLabsRed);
        QFETCH(bool, prefetchRed);
        QCOMPARE(SettingsViewModel::isSettingsFailure(message), settingsRed);
        QCOMPARE(SettingsViewModel::isElevenLabsFailure(message), elevenLabsRed);
        QCOMPARE(SettingsViewModel::isPrefetchFailure(message), prefetchRed);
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
        // The suffix in the label follows the number, not the name: 7 falls back to the plain
        // label although the name says Premium. Both trailing markers are removed, leaving "x".
        QTest::newRow("unknown quality") << QStringLiteral("x (Premium) (Premium)") << 7 << QStringLiteral("x（普通）");
    }
    void voiceOptionLabel()
    {
        QFETCH(QString, name);
        QFETCH(int, quality);
        QFETCH(QString, label);
        // With "Ava (Premium)" and 3, the English marker is dropped and the label for quality 3 is
        // appended in its place.
        QCOMPARE(SettingsViewModel::voiceOptionLabel(name, quality), label);
    }
};

QTEST_APPLESS_MAIN(ViewModelsTest)
#include "tst_viewmodels.moc"
