#include "capture/SelectedTextReader.h"

#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace kelvark;

// addColumn and QFETCH find column types through the metatype system. The macro has to stand
// outside every namespace, hence the fully qualified names.
Q_DECLARE_METATYPE(std::optional<QRectF>)
Q_DECLARE_METATYPE(kelvark::PrimarySelection)
Q_DECLARE_METATYPE(kelvark::AccessibilitySelection)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(kelvark::SelectionNotReadError::Case)

namespace {

// Stand-ins for the window system, so that the order of methods, the pauses and the
// clipboard bookkeeping can be watched call by call.
class ScriptedAccessibility : public AccessibilitySource
{
public:
    // Taken from the front, one per attempt. Once the list is empty, a default
    // AccessibilitySelection is given, the same value the data rows use for "no focus".
    QList<AccessibilitySelection> answers;
    int calls = 0;
    // Decides between AccessibilityOff and NothingFound as the cause when no program is on the
    // bus.
    bool enabled = true;
    int enabledAsked = 0;
    QCoro::Task<AccessibilitySelection> readFocusedSelection() override
    {
        ++calls;
        co_return answers.isEmpty() ? AccessibilitySelection {} : answers.takeFirst();
    }
    QCoro::Task<bool> accessibilityEnabled() override
    {
        ++enabledAsked;
        co_return enabled;
    }
};

class ScriptedSelections : public SelectionPlatform
{
public:
    // Names of the calls in the order they came in. Polls in a row are folded into one entry, so
    // an expected list doesn't depend on how many fitted into the wait; polls has the number.
    QStringList calls;
    // Empty unless a test sets it, so that a full read goes on from PRIMARY to the copy shortcut.
    std::optional<PrimarySelection> primary;
    bool acceptsCopy = true;
    // One format with a recognisable value, to be compared with restoredFormats afterwards. A test
    // resets it to play a clipboard that cannot be saved.
    std::optional<ClipboardSnapshot> snapshot
        = ClipboardSnapshot {SelectionOwnership {7, 100}, {qMakePair(QByteArray("UTF8_STRING"), QByteArray("kept"))}};
    // The copy shows up on the clipboard at this poll (1 = first), never when 0.
    int copiedAtPoll = 1;
    // White space at both ends and a line break inside: the reader is expected to return
    // "copied\ntext", trimmed outside and untouched within.
    QString copied = QStringLiteral("  copied\ntext \n");
    // Runs inside postCopyShortcut before that call returns, which lets a test cancel after the
    // copy but before the first poll.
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
    // Empty means that the focused program is unknown. The reader then also asks whether any
    // window has the focus.
    std::optional<qint64> focusedProgram;
    QCoro::Task<std::optional<qint64>> focusedProgramId() override
    {
        calls << QStringLiteral("focused program");
        co_return std::optional<qint64>(focusedProgram);
    }
    bool anyFocused = true;
    QCoro::Task<bool> anyWindowFocused() override
    {
        calls << QStringLiteral("any focus");
        co_return anyFocused;
    }
    QCoro::Task<std::optional<ClipboardSnapshot>> snapshotClipboard() override
    {
        calls << QStringLiteral("snapshot");
        // The explicit copy matters here too: snapshot must still hold its formats when a test
        // compares them with the restored ones.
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
        // Calling an empty std::function throws, and most tests set none.
        if (onCopy)
            onCopy();
        co_return true;
    }
    QCoro::Task<std::optional<QString>> copiedText(SelectionOwnership) override
    {
        ++polls;
        // The test for an empty list comes first because last() must not be called on one.
        if (calls.isEmpty() || calls.last() != QStringLiteral("poll"))
            calls << QStringLiteral("poll");
        // With copiedAtPoll at 5, polls 1 to 4 give nothing and the fifth gives the text. The
        // first condition is what makes 0 mean never, since polls >= 0 would hold at once.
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

// Finds no line in an image, so the hover reader has no text to offer and a read can fail to the
// end.
class NoText : public TextRecognizer
{
public:
    QList<RecognizedLine> recognize(const QImage &) const override { return {}; }
};

struct Reader {
    ScriptedAccessibility *accessibility = new ScriptedAccessibility;
    ScriptedSelections *selections = new ScriptedSelections;
    // Members are initialised in the order they are declared, so the reader has to stay below the
    // two pointers it takes over.
    SelectedTextReader reader {std::unique_ptr<AccessibilitySource>(accessibility),
        std::unique_ptr<SelectionPlatform>(selections), std::make_unique<HoverTextReader>(std::make_unique<NoText>())};
};

// An answer in which both focus and text were found. Bounds and frame stay empty when left out,
// which the rows use to test the fallback from one to the other.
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

// Gives an empty string when the log cannot be opened, so a log that does not exist yet has length
// 0. Lengths count decoded characters, not bytes, and fit the mid() calls made on the same text.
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
    // Qt Test runs this slot before the others, so standard paths already lead to the test
    // locations when the first read starts.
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
        // The first answer has no focus, so the reader must ask again and take the text from the
        // second: two attempts.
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
        // Compared before the value is used: QCOMPARE leaves the test on a mismatch, so the
        // dereference below is not reached with an empty rectangle.
        QCOMPARE(context->screenRect.has_value(), rect.has_value());
        if (rect)
            QCOMPARE(*context->screenRect, *rect);
        QCOMPARE(r.accessibility->calls, attempts);
        // Text from accessibility ends the search; PRIMARY must not be asked after it.
        QVERIFY(!r.selections->calls.contains(QStringLiteral("primary")));
        const QString log = logText().mid(logStart);
        // The length logged is that of the trimmed text: 11 for "hello world", although the
        // scripted answer has 14 characters.
        QVERIFY2(log.contains(QStringLiteral("selection method=accessibility chars=%1 ms=").arg(text.size())),
            qPrintable(log));
    }

    // Lets every method fail in turn and checks the log lines in order, then the calls made on the
    // way.
    void failureLines()
    {
        Reader r;
        AccessibilitySelection noFocus;
        noFocus.focusStatus = -1;
        noFocus.timedOut = true; // worth the second attempt
        AccessibilitySelection noText;
        noText.focusFound = true;
        noText.textStatus = 3;
        // One answer for each of the two attempts. The expected calls below hold no "focused
        // program": after a timed out answer the second attempt comes without that question.
        r.accessibility->answers = {noFocus, noText};
        r.selections->copiedAtPoll = 0;
        const qsizetype logStart = logText().size();
        bool notRead = false;
        try {
            test::awaitTask(r.reader.readSelection({}));
        } catch (const SelectionNotReadError &) {
            notRead = true;
        }
        QVERIFY(notRead);
        const QStringList lines = logText().mid(logStart).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Checked before the lines are indexed. A failure here ends the test instead of reading
        // past the end of the list.
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[0].endsWith(QStringLiteral(" AX focused element failed status=-1")));
        QVERIFY(lines[1].endsWith(QStringLiteral(" AX selected text failed status=3")));
        QVERIFY(lines[2].contains(QStringLiteral(" hover OCR permission preflight=true")));
        QVERIFY(lines[3].contains(QStringLiteral(" hover OCR ")));
        QVERIFY(lines[4].endsWith(QStringLiteral(" selection read failed")));
        // The copy never came: the clipboard went back after the wait.
        QCOMPARE(
            r.selections->calls, (QStringList {"primary", "focus", "snapshot", "clear", "copy", "poll", "restore"}));
        // The calls list shows one folded "poll", so the length of the wait is checked here. A
        // range is accepted instead of one exact count.
        QVERIFY(r.selections->polls >= 8 && r.selections->polls <= 10);
    }

    // Whether the second accessibility attempt (and its pause) happens after a first one
    // that found no text, and what the failure then says.
    void secondAttemptAndFailureCause_data()
    {
        QTest::addColumn<AccessibilitySelection>("first");
        QTest::addColumn<std::optional<qint64>>("focusedProgram");
        QTest::addColumn<bool>("anyFocused");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<SelectionNotReadError::Case>("cause");
        using Case = SelectionNotReadError::Case;

        AccessibilitySelection others; // the focused program (a terminal) is not among them
        // Program 300 is not in this list, so a second attempt is pointless; program 200 is, and
        // may answer the next time.
        others.programsOnBus = {100, 200};
        QTest::newRow("focused program not on the bus")
            << others << std::optional<qint64>(300) << true << false << 1 << Case::NothingFound;
        QTest::newRow("focused program on the bus, waking up")
            << others << std::optional<qint64>(200) << true << false << 2 << Case::NothingFound;
        QTest::newRow("focused program unknown")
            << others << std::optional<qint64>() << true << false << 2 << Case::NothingFound;
        // No window has the focus (the last one was closed): nobody to wait for.
        QTest::newRow("nothing focused") << others << std::optional<qint64>() << false << false << 1
                                         << Case::NothingFound;
        AccessibilitySelection noText;
        noText.focusFound = true;
        QTest::newRow("no text at once") << noText << std::optional<qint64>(100) << true << false << 1
                                         << Case::NothingFound;
        // Only white space selected counts as no text, answered at once.
        QTest::newRow("only white space") << withText(QStringLiteral(" \n\t")) << std::optional<qint64>(100) << true
                                          << false << 1 << Case::NothingFound;
        // No programs on the bus at all. The two rows differ in the switch alone, and with it the
        // cause changes.
        AccessibilitySelection nobody;
        QTest::newRow("switch off, nobody on the bus")
            << nobody << std::optional<qint64>(300) << true << false << 1 << Case::AccessibilityOff;
        QTest::newRow("switch on, nobody on the bus")
            << nobody << std::optional<qint64>(300) << true << true << 1 << Case::NothingFound;
        AccessibilitySelection noBus;
        // Without a bus the cause is AccessibilityOff even though the switch is on in this row.
        noBus.busAvailable = false;
        QTest::newRow("no bus") << noBus << std::optional<qint64>(300) << true << true << 1 << Case::AccessibilityOff;
    }

    void secondAttemptAndFailureCause()
    {
        QFETCH(AccessibilitySelection, first);
        QFETCH(std::optional<qint64>, focusedProgram);
        QFETCH(bool, anyFocused);
        QFETCH(bool, enabled);
        QFETCH(int, attempts);
        QFETCH(SelectionNotReadError::Case, cause);
        Reader r;
        // The same answer twice, so that a second attempt changes the number of calls but not the
        // outcome.
        r.accessibility->answers = {first, first};
        r.accessibility->enabled = enabled;
        r.selections->focusedProgram = focusedProgram;
        r.selections->anyFocused = anyFocused;
        // Keeps the copy shortcut out of these rows, so they fail without waiting for the
        // clipboard.
        r.selections->acceptsCopy = false;
        // Stays empty if the read throws nothing, and the comparison at the end then fails.
        std::optional<SelectionNotReadError::Case> seen;
        try {
            test::awaitTask(r.reader.readSelection({}));
        } catch (const SelectionNotReadError &error) {
            seen = error.which();
        }
        QCOMPARE(r.accessibility->calls, attempts);
        QCOMPARE(seen, std::optional<SelectionNotReadError::Case>(cause));
    }

    void clipboardGoesBackOnEveryPath_data()
    {
        QTest::addColumn<int>("copiedAtPoll");
        QTest::addColumn<bool>("cancelAtCopy");
        QTest::addColumn<QString>("expected");
        QTest::newRow("found at once") << 1 << false << "copied\ntext";
        // The fifth poll still lies within the wait, which failureLines finds to last 8 to 10
        // polls.
        QTest::newRow("found late") << 5 << false << "copied\ntext";
        QTest::newRow("timed out") << 0 << false << QString();
        // The text would be there at the first poll, so an empty result shows that the
        // cancellation was noticed before it.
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
        // The restore must be the last step and happen once, whether the text came, the wait ran
        // out or the read was cancelled.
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
        // No "clear", "copy" or "restore": the reader may not touch contents that it could not put
        // back.
        QCOMPARE(r.selections->calls, (QStringList {"focus", "snapshot"}));
    }

    void noCopyToATerminal()
    {
        Reader r;
        r.selections->acceptsCopy = false;
        QVERIFY(!test::awaitTask(r.reader.readClipboardSelection({})));
        // The focus question comes before the snapshot, so a refusal leaves the clipboard unread
        // as well.
        QCOMPARE(r.selections->calls, (QStringList {"focus"}));
    }

    // Two lookups read PRIMARY one after the other; the second one's answer.
    void primaryAskedAgain_data()
    {
        QTest::addColumn<PrimarySelection>("first");
        QTest::addColumn<PrimarySelection>("second");
        QTest::addColumn<bool>("firstCancelled");
        QTest::addColumn<bool>("secondUsed");
        // The numbers in the inner braces are the holder and the time stamp, as the rows below
        // vary them; the flag says whether the holder's window has the focus.
        const PrimarySelection left {"word", {5, 10}, false};
        const PrimarySelection focused {"word", {5, 10}, true};
        QTest::newRow("unchanged, its window left") << left << left << false << false;
        QTest::newRow("unchanged, its window focused") << left << focused << false << true;
        QTest::newRow("unchanged, the first lookup cancelled") << left << left << true << true;
        QTest::newRow("selected again later") << left << PrimarySelection {"word", {5, 11}, false} << false << true;
        QTest::newRow("another holder") << left << PrimarySelection {"word", {6, 10}, false} << false << true;
        // Without a time stamp, 0 here, a new selection by the same holder can be told by its text
        // alone.
        QTest::newRow("no time stamp, same text")
            << PrimarySelection {"word", {5, 0}, false} << PrimarySelection {"word", {5, 0}, false} << false << false;
        QTest::newRow("no time stamp, new text")
            << PrimarySelection {"word", {5, 0}, false} << PrimarySelection {"other", {5, 0}, false} << false << true;
    }

    void primaryAskedAgain()
    {
        QFETCH(PrimarySelection, first);
        QFETCH(PrimarySelection, second);
        QFETCH(bool, firstCancelled);
        QFETCH(bool, secondUsed);
        Reader r;
        r.selections->primary = first;
        std::stop_source firstLookup;
        // The first read returns the text in every row, even though the window does not have the
        // focus. What differs is whether the second read counts it as used.
        QCOMPARE(
            test::awaitTask(r.reader.readPrimarySelection(firstLookup.get_token())).value_or(QString()), first.text);
        if (firstCancelled)
            firstLookup.request_stop(); // a new press while its answer was still on its way
        r.selections->primary = second;
        QCOMPARE(test::awaitTask(r.reader.readPrimarySelection({})).value_or(QString()),
            secondUsed ? second.text : QString());
    }

    void cancelledUseRevertsToTheOneBefore()
    {
        // Used "one" (finished), then "two" (cancelled): "two" is still new, "one" is not.
        Reader r;
        r.selections->primary = PrimarySelection {"one", {5, 10}, false};
        QCOMPARE(test::awaitTask(r.reader.readPrimarySelection({})).value_or(QString()), QStringLiteral("one"));
        std::stop_source cancelled;
        r.selections->primary = PrimarySelection {"two", {5, 20}, false};
        QCOMPARE(test::awaitTask(r.reader.readPrimarySelection(cancelled.get_token())).value_or(QString()),
            QStringLiteral("two"));
        cancelled.request_stop();
        // The cancelled read no longer counts, so "two" is returned again. This read is not
        // cancelled and uses it up, which is why the next one gives nothing.
        QCOMPARE(test::awaitTask(r.reader.readPrimarySelection({})).value_or(QString()), QStringLiteral("two"));
        QVERIFY(!test::awaitTask(r.reader.readPrimarySelection({})));
    }

    void cancelledInTheAccessibilityPause()
    {
        Reader r;
        std::stop_source stop;
        // Fires during the pause between the two attempts, as the default answer has no focus and
        // a window is focused. The pause has to last longer than these 20 ms for the test to hold.
        QTimer::singleShot(20, [&] { stop.request_stop(); });
        const qsizetype logStart = logText().size();
        // A cancelled read returns empty instead of throwing SelectionNotReadError, and the log
        // gets no failure line for it.
        QVERIFY(!test::awaitTask(r.reader.readSelection(stop.get_token())));
        QCOMPARE(r.accessibility->calls, 1);
        QCOMPARE(r.selections->calls, (QStringList {QStringLiteral("focused program"), QStringLiteral("any focus")}));
        QVERIFY(!logText().mid(logStart).contains(QStringLiteral("selection read failed")));
    }
};

// Q_OBJECT is used in a source file here, so the generated moc code has to be included below the
// class.
QTEST_MAIN(SelectedTextReaderOrderTest)
#include "tst_selectedtextreaderorder.moc"
