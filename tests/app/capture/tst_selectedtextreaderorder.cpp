#include "capture/SelectedTextReader.h"

#include "support/DiagnosticLog.h"
#include "support/AwaitTask.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace kelvark;

Q_DECLARE_METATYPE(std::optional<QRectF>)
Q_DECLARE_METATYPE(kelvark::PrimarySelection)
Q_DECLARE_METATYPE(kelvark::AccessibilitySelection)

namespace {

// Stand-ins for the window system, so that the order of methods, the pauses and the
// clipboard bookkeeping can be watched call by call.
class ScriptedAccessibility : public AccessibilitySource
{
public:
    QList<AccessibilitySelection> answers;
    int calls = 0;
    QCoro::Task<AccessibilitySelection> readFocusedSelection() override
    {
        ++calls;
        co_return answers.isEmpty() ? AccessibilitySelection {} : answers.takeFirst();
    }
};

class ScriptedSelections : public SelectionPlatform
{
public:
    QStringList calls;
    std::optional<PrimarySelection> primary;
    bool acceptsCopy = true;
    std::optional<ClipboardSnapshot> snapshot
        = ClipboardSnapshot {SelectionOwnership {7, 100}, {qMakePair(QByteArray("UTF8_STRING"), QByteArray("kept"))}};
    // The copy shows up on the clipboard at this poll (1 = first), never when 0.
    int copiedAtPoll = 1;
    QString copied = QStringLiteral("  copied\ntext \n");
    std::function<void()> onCopy;
    int polls = 0;

    QCoro::Task<std::optional<PrimarySelection>> readPrimarySelection() override
    {
        calls << QStringLiteral("primary");
        // A copy: QCoro moves from what co_return names.
        co_return std::optional<PrimarySelection>(primary);
    }
    QCoro::Task<bool> focusedWindowAcceptsCopy() override
    {
        calls << QStringLiteral("focus");
        co_return acceptsCopy;
    }
    QCoro::Task<std::optional<ClipboardSnapshot>> snapshotClipboard() override
    {
        calls << QStringLiteral("snapshot");
        co_return std::optional<ClipboardSnapshot>(snapshot);
    }
    QCoro::Task<SelectionOwnership> clearClipboard(ClipboardSnapshot) override
    {
        calls << QStringLiteral("clear");
        co_return SelectionOwnership {};
    }
    QCoro::Task<bool> postCopyShortcut() override
    {
        calls << QStringLiteral("copy");
        if (onCopy)
            onCopy();
        co_return true;
    }
    QCoro::Task<std::optional<QString>> copiedText(SelectionOwnership) override
    {
        ++polls;
        if (calls.isEmpty() || calls.last() != QStringLiteral("poll"))
            calls << QStringLiteral("poll");
        co_return copiedAtPoll > 0 && polls >= copiedAtPoll ? std::optional<QString>(copied) : std::nullopt;
    }
    QCoro::Task<> restoreClipboard(ClipboardSnapshot restored) override
    {
        calls << QStringLiteral("restore");
        restoredFormats = restored.formats;
        co_return;
    }
    QList<QPair<QByteArray, QByteArray>> restoredFormats;
};

class NoText : public TextRecognizer
{
public:
    QList<RecognizedLine> recognize(const QImage &) const override { return {}; }
};

struct Reader {
    ScriptedAccessibility *accessibility = new ScriptedAccessibility;
    ScriptedSelections *selections = new ScriptedSelections;
    SelectedTextReader reader {std::unique_ptr<AccessibilitySource>(accessibility),
        std::unique_ptr<SelectionPlatform>(selections), std::make_unique<HoverTextReader>(std::make_unique<NoText>())};
};

AccessibilitySelection withText(
    const QString &text, std::optional<QRectF> bounds = {}, std::optional<QRectF> frame = {})
{
    AccessibilitySelection selection;
    selection.focusFound = true;
    selection.textFound = true;
    selection.text = text;
    selection.selectionBounds = bounds;
    selection.elementFrame = frame;
    return selection;
}

QString logText()
{
    QFile file(diagnosticLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class SelectedTextReaderOrderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void accessibilityAnswer_data()
    {
        QTest::addColumn<QList<AccessibilitySelection>>("answers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QRectF>>("rect");
        QTest::addColumn<int>("attempts");

        const QRectF bounds(100, 200, 80, 20);
        const QRectF frame(50, 150, 400, 300);
        QTest::newRow("trimmed, with the selection's bounds")
            << QList {withText(QStringLiteral("  hello world\n"), bounds, frame)} << "hello world"
            << std::optional<QRectF>(bounds) << 1;
        QTest::newRow("no bounds: the element's frame")
            << QList {withText(QStringLiteral("hello"), {}, frame)} << "hello" << std::optional<QRectF>(frame) << 1;
        QTest::newRow("neither: no rectangle")
            << QList {withText(QStringLiteral("hello"))} << "hello" << std::optional<QRectF>() << 1;
        QTest::newRow("only white space: the second attempt")
            << QList {withText(QStringLiteral(" \n\t")), withText(QStringLiteral("later"))} << "later"
            << std::optional<QRectF>() << 2;
        QTest::newRow("no focus at first") << QList {AccessibilitySelection {}, withText(QStringLiteral("later"))}
                                           << "later" << std::optional<QRectF>() << 2;
    }

    void accessibilityAnswer()
    {
        QFETCH(QList<AccessibilitySelection>, answers);
        QFETCH(QString, text);
        QFETCH(std::optional<QRectF>, rect);
        QFETCH(int, attempts);
        Reader r;
        r.accessibility->answers = answers;
        const qsizetype logStart = logText().size();
        const auto context = test::awaitTask(r.reader.readSelection({}));
        QVERIFY(context);
        QCOMPARE(context->text, text);
        QCOMPARE(context->screenRect.has_value(), rect.has_value());
        if (rect)
            QCOMPARE(*context->screenRect, *rect);
        QCOMPARE(r.accessibility->calls, attempts);
        QVERIFY(r.selections->calls.isEmpty());
        const QString log = logText().mid(logStart);
        QVERIFY2(log.contains(QStringLiteral("selection method=accessibility chars=%1 ms=").arg(text.size())),
            qPrintable(log));
    }

    void failureLines()
    {
        Reader r;
        AccessibilitySelection noText;
        noText.focusFound = true;
        noText.textStatus = 3;
        AccessibilitySelection noFocus;
        noFocus.focusStatus = -1;
        r.accessibility->answers = {noFocus, noText};
        r.selections->copiedAtPoll = 0;
        const qsizetype logStart = logText().size();
        QVERIFY(!test::awaitTask(r.reader.readSelection({})));
        const QStringList lines = logText().mid(logStart).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[0].endsWith(QStringLiteral(" AX focused element failed status=-1")));
        QVERIFY(lines[1].endsWith(QStringLiteral(" AX selected text failed status=3")));
        QVERIFY(lines[2].contains(QStringLiteral(" hover OCR permission preflight=true")));
        QVERIFY(lines[3].contains(QStringLiteral(" hover OCR ")));
        QVERIFY(lines[4].endsWith(QStringLiteral(" selection read failed")));
        // The copy never came: the clipboard went back after the wait.
        QCOMPARE(
            r.selections->calls, (QStringList {"primary", "focus", "snapshot", "clear", "copy", "poll", "restore"}));
        QVERIFY(r.selections->polls >= 8 && r.selections->polls <= 10);
    }

    void clipboardGoesBackOnEveryPath_data()
    {
        QTest::addColumn<int>("copiedAtPoll");
        QTest::addColumn<bool>("cancelAtCopy");
        QTest::addColumn<QString>("expected");
        QTest::newRow("found at once") << 1 << false << "copied\ntext";
        QTest::newRow("found late") << 5 << false << "copied\ntext";
        QTest::newRow("timed out") << 0 << false << QString();
        QTest::newRow("cancelled while waiting") << 1 << true << QString();
    }

    void clipboardGoesBackOnEveryPath()
    {
        QFETCH(int, copiedAtPoll);
        QFETCH(bool, cancelAtCopy);
        QFETCH(QString, expected);
        Reader r;
        r.selections->copiedAtPoll = copiedAtPoll;
        std::stop_source stop;
        if (cancelAtCopy)
            r.selections->onCopy = [&] { stop.request_stop(); };
        const auto copied = test::awaitTask(r.reader.readClipboardSelection(stop.get_token()));
        QCOMPARE(copied.value_or(QString()), expected);
        QCOMPARE(r.selections->calls.last(), QStringLiteral("restore"));
        QCOMPARE(r.selections->calls.count(QStringLiteral("restore")), 1);
        QCOMPARE(r.selections->restoredFormats, r.selections->snapshot->formats);
        if (cancelAtCopy)
            QCOMPARE(r.selections->polls, 0);
    }

    void clipboardLeftAloneWhenItCannotBeSaved()
    {
        Reader r;
        r.selections->snapshot.reset(); // its holder did not answer
        QVERIFY(!test::awaitTask(r.reader.readClipboardSelection({})));
        QCOMPARE(r.selections->calls, (QStringList {"focus", "snapshot"}));
    }

    void noCopyToATerminal()
    {
        Reader r;
        r.selections->acceptsCopy = false;
        QVERIFY(!test::awaitTask(r.reader.readClipboardSelection({})));
        QCOMPARE(r.selections->calls, (QStringList {"focus"}));
    }

    void primaryOnlyWhenNew_data()
    {
        QTest::addColumn<PrimarySelection>("first");
        QTest::addColumn<PrimarySelection>("second");
        QTest::addColumn<bool>("secondUsed");
        QTest::newRow("same holder and time")
            << PrimarySelection {"word", {5, 10}} << PrimarySelection {"word", {5, 10}} << false;
        QTest::newRow("selected again later")
            << PrimarySelection {"word", {5, 10}} << PrimarySelection {"word", {5, 11}} << true;
        QTest::newRow("another holder") << PrimarySelection {"word", {5, 10}} << PrimarySelection {"word", {6, 10}}
                                        << true;
        QTest::newRow("no time stamp, same text")
            << PrimarySelection {"word", {5, 0}} << PrimarySelection {"word", {5, 0}} << false;
        QTest::newRow("no time stamp, new text")
            << PrimarySelection {"word", {5, 0}} << PrimarySelection {"other", {5, 0}} << true;
    }

    void primaryOnlyWhenNew()
    {
        QFETCH(PrimarySelection, first);
        QFETCH(PrimarySelection, second);
        QFETCH(bool, secondUsed);
        Reader r;
        r.selections->primary = first;
        QCOMPARE(test::awaitTask(r.reader.readPrimarySelection()).value_or(QString()), first.text);
        r.selections->primary = second;
        QCOMPARE(
            test::awaitTask(r.reader.readPrimarySelection()).value_or(QString()), secondUsed ? second.text : QString());
    }

    void cancelledInTheAccessibilityPause()
    {
        Reader r;
        std::stop_source stop;
        QTimer::singleShot(20, [&] { stop.request_stop(); });
        const qsizetype logStart = logText().size();
        QVERIFY(!test::awaitTask(r.reader.readSelection(stop.get_token())));
        QCOMPARE(r.accessibility->calls, 1);
        QVERIFY(r.selections->calls.isEmpty());
        QVERIFY(!logText().mid(logStart).contains(QStringLiteral("selection read failed")));
    }
};

QTEST_MAIN(SelectedTextReaderOrderTest)
#include "tst_selectedtextreaderorder.moc"
