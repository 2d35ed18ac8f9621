/*
 * Moves the real pointer over words drawn at known places and checks what HoverTextReader reads
 * back from the screen. Two windows are set up once: a page of text, and a strip at the screen's
 * right edge where the capture is clipped. Tests place the pointer, start a read and compare the
 * word and its box with wordRect(), which measures the text as paintEvent() draws it. The
 * diagnostic log shows how a read ended, so a test looks at the part added since it began. One
 * test runs the recognizer directly to count threads.
 */
#include "capture/HoverTextReader.h"
#include "capture/ocr/TesseractTextRecognizer.h"

#include "support/DiagnosticLog.h"
#include "support/AwaitTask.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <pthread.h>
#include <thread>

using namespace kelvark;

namespace {

// Known English text in DejaVu Sans, black on white, each line at a known place.
class TextWindow : public QRasterWindow
{
public:
    QStringList lines;
    QFont font;
    int lineGap = 64;
    int left = 40;
    int top = 60;

    QPoint baseline(int line) const { return QPoint(left, top + line * lineGap); }

    // Where a word of a line lies, in Qt global coordinates.
    QRect wordRect(int line, const QString &word) const
    {
        const QFontMetrics metrics(font);
        const qsizetype at = lines[line].indexOf(word);
        const int x = baseline(line).x() + metrics.horizontalAdvance(lines[line].left(at));
        const QRect box(x, baseline(line).y() - metrics.ascent(), metrics.horizontalAdvance(word), metrics.height());
        return box.translated(position());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
        painter.setPen(Qt::black);
        painter.setFont(font);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(baseline(i), lines[i]);
    }
};

// Threads of this process with that name right now. A new thread takes the name of the
// thread that starts it, so this counts one thread and whatever it started; the rest of
// the process (Qt's and GLib's helpers come and go) does not count.
qsizetype threadsNamed(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    qsizetype count = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // The kernel ends the name with a newline, hence trimmed(). A thread that ends after the
        // listing has no file to open and is not counted.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

// The screen shows the window as it paints itself: white, with some black text.
bool screenShowsFrameOf(const TextWindow &window)
{
    QScreen *screen = window.screen();
    // grabWindow(0) counts from the screen's own corner while the window's geometry is global; on
    // a screen that does not start at 0,0 the two differ.
    const QRect area = window.geometry().translated(-screen->geometry().topLeft());
    const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (shot.isNull())
        return false;
    qsizetype white = 0;
    qsizetype dark = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const int gray = qGray(shot.pixel(x, y));
            if (gray > 245)
                ++white;
            else if (gray < 80)
                ++dark;
        }
    }
    // At 700 by 380 pixels, more than 239400 of the 266000 must be white. One dark pixel is enough
    // to show that the text is painted too.
    return dark > 0 && white > qsizetype(shot.width()) * shot.height() * 9 / 10;
}

// Empty when the log cannot be opened, for instance before it exists. Sizes count characters of
// the decoded text, not bytes, which suits the mid() calls in the tests.
QString logText()
{
    QFile file(diagnosticLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class HoverTextReaderTest : public QObject
{
    Q_OBJECT

    TextWindow m_window;
    TextWindow m_edge; // flush with the screen's right edge
    HoverTextReader m_reader;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Name and version come back in the log line that wordUnderThePointer() looks for, so
        // change them together.
        QGuiApplication::setDesktopFileName(QStringLiteral("org.quillmere.English"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        const QStringList families = QFontDatabase::families();
        QVERIFY2(families.contains(QStringLiteral("DejaVu Sans")), "fonts-dejavu-core is missing");
        m_window.font = QFont(QStringLiteral("DejaVu Sans"));
        m_window.font.setPixelSize(15);
        // Tests name these lines by index, so their order matters. A sixth line would have its
        // baseline at 60 + 5 * 64 = 380, the bottom edge of the window.
        m_window.lines = {
            QStringLiteral(u"Please don't worry, it\u2019s a well-known problem."),
            QStringLiteral("Yesterday I said nothing at all."),
            QStringLiteral("3D"),
            QStringLiteral("x"),
            QStringLiteral("The quick brown fox jumps over the lazy dog."),
        };
        QScreen *screen = QGuiApplication::primaryScreen();
        m_window.setFlag(Qt::FramelessWindowHint);
        m_window.setScreen(screen);
        m_window.setGeometry(QRect(screen->geometry().topLeft() + QPoint(60, 80), QSize(700, 380)));
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));

        m_edge.font = m_window.font;
        m_edge.lines = {QStringLiteral("words near the edge")};
        const QFontMetrics metrics(m_edge.font);
        const QSize edgeSize(420, 60);
        m_edge.top = 36;
        // "edge" centred 50 points from the right: the capture area is clipped to 310 wide
        // (and at the top as well).
        m_edge.left = edgeSize.width() - 50 - metrics.horizontalAdvance(QStringLiteral("edge")) / 2
            - metrics.horizontalAdvance(QStringLiteral("words near the "));
        m_edge.setFlag(Qt::FramelessWindowHint);
        m_edge.setScreen(screen);
        // topRight() is the last column inside the screen, hence the 1. On a screen 1920 wide
        // starting at 0 the window begins at 1919 + 1 - 420 = 1500 and covers the columns up to
        // 1919.
        m_edge.setGeometry(QRect(screen->geometry().topRight() + QPoint(1 - edgeSize.width(), 0), edgeSize));
        m_edge.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_edge));
        // An exposed window may not be on the screen yet, and the reader works from screen pixels,
        // so wait for the painted frame itself.
        QTRY_VERIFY_WITH_TIMEOUT(screenShowsFrameOf(m_window), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(screenShowsFrameOf(m_edge), 10000);
    }

    void wordUnderThePointer_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("target");
        QTest::addColumn<qreal>("along"); // where on the target word, 0..1 of its width
        QTest::addColumn<QString>("expected");

        QTest::newRow("contraction") << 0 << "don't" << 0.5 << "don't";
        QTest::newRow("typographic apostrophe") << 0 << u"it\u2019s"_qs << 0.3 << u"it\u2019s"_qs;
        // At 0.8 the pointer lies on "known", yet the whole compound is expected: the hyphen must
        // not split it.
        QTest::newRow("hyphenated") << 0 << "well-known" << 0.8 << "well-known";
        QTest::newRow("word inside a line, not the line") << 4 << "jumps" << 0.5 << "jumps";
        QTest::newRow("lone I kept") << 1 << "I" << 0.5 << "I";
        // The empty text means that the reader must find no word. At 0.8 the pointer is on the D,
        // which must not be passed off as a word of its own.
        QTest::newRow("D of 3D dropped") << 2 << "3D" << 0.8 << QString();
        QTest::newRow("lone x dropped") << 3 << "x" << 0.5 << QString();
    }

    void wordUnderThePointer()
    {
        QFETCH(int, line);
        QFETCH(QString, target);
        QFETCH(qreal, along);
        QFETCH(QString, expected);

        const QRect truth = m_window.wordRect(line, target);
        const QPoint pointer(truth.left() + qRound(truth.width() * along), truth.center().y());
        QCursor::setPos(m_window.screen(), pointer);
        // The reader looks under the pointer, so the move must have taken effect first.
        QTRY_COMPARE(QCursor::pos(), pointer);

        const qsizetype logBefore = logText().size();
        const auto word = test::awaitTask(m_reader.readHoveredText({}));
        const QString log = logText().mid(logBefore);
        QVERIFY2(log.contains(
                     QStringLiteral("hover OCR permission preflight=true bundle=org.quillmere.English version=0.1.0")),
            qPrintable(log));
        if (expected.isEmpty()) {
            QVERIFY2(!word, qPrintable(word ? word->text : QString()));
            QVERIFY2(log.contains(QStringLiteral("hover OCR no word ms=")), qPrintable(log));
            return;
        }
        QVERIFY2(word, qPrintable(log));
        QCOMPARE(word->text, expected);
        QVERIFY2(word->screenRect.intersects(QRectF(truth)),
            qPrintable(QStringLiteral("found %1,%2 %3x%4; word at %5,%6 %7x%8")
                           .arg(word->screenRect.x())
                           .arg(word->screenRect.y())
                           .arg(word->screenRect.width())
                           .arg(word->screenRect.height())
                           .arg(truth.x())
                           .arg(truth.y())
                           .arg(truth.width())
                           .arg(truth.height())));
        // The box lies on the word's line, not on a neighbour.
        QVERIFY(std::abs(word->screenRect.center().y() - truth.center().y()) < truth.height());
        const QRegularExpression outcome(QStringLiteral("hover OCR word=%1 confidence=[01]\\.\\d\\d ms=\\d+\n")
                                             .arg(QRegularExpression::escape(expected)));
        QVERIFY2(outcome.match(log).hasMatch(), qPrintable(log));
    }

    void wordNearTheScreenEdge()
    {
        const QRect truth = m_edge.wordRect(0, QStringLiteral("edge"));
        const QRect screen = m_edge.screen()->geometry();
        // Checks the layout worked out in initTestCase(). The 1 allows for rounding: were "edge"
        // 34 wide, it would run from 353 to 386 in the window, its centre rounded to 369, which is
        // 51 from the right.
        QVERIFY(std::abs(screen.x() + screen.width() - truth.center().x() - 50) <= 1);
        QCursor::setPos(m_edge.screen(), truth.center());
        QTRY_COMPARE(QCursor::pos(), truth.center());
        const auto word = test::awaitTask(m_reader.readHoveredText({}));
        QVERIFY(word);
        QCOMPARE(word->text, QStringLiteral("edge"));
        QVERIFY(word->screenRect.intersects(QRectF(truth)));
        // An offset lost when the clipped capture is mapped back to the screen would move the box
        // sideways, so its centre must stay within half a word.
        QVERIFY(std::abs(word->screenRect.center().x() - truth.center().x()) < truth.width() / 2.0);
    }

    void emptyAreaGivesNoWord()
    {
        // Far below the text, on the plain white part of the window.
        const QPoint pointer = m_window.geometry().bottomLeft() + QPoint(300, -5);
        // The pointer is 374 down in the 380 high window, 58 below the last baseline at 316.
        QCursor::setPos(m_window.screen(), pointer);
        QTRY_COMPARE(QCursor::pos(), pointer);
        const qsizetype logBefore = logText().size();
        QVERIFY(!test::awaitTask(m_reader.readHoveredText({})));
        QVERIFY(logText().mid(logBefore).contains(QStringLiteral("hover OCR no word ms=")));
    }

    void recognitionStartsNoThreadsOfItsOwn()
    {
        // Worker threads of the engine wait for each other at every step; on a busy
        // machine each wait costs a time slice, and one capture took over a minute.
        QImage image(QSize(520, 190), QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner scope ends the painter before another thread reads the image.
            QPainter painter(&image);
            painter.setFont(m_window.font);
            painter.drawText(10, 60, QStringLiteral("Please don't worry, it's a well-known problem."));
            painter.drawText(10, 100, QStringLiteral("The quick brown fox jumps over the lazy dog."));
        }
        qsizetype before = 0;
        qsizetype after = 0;
        QList<RecognizedLine> lines;
        // A thread of its own, so the engine is set up afresh the way the reader's thread does it.
        static const QByteArray probeName("kelvark-ocr");
        std::thread recognition([&] {
            // Set before the engine starts, since threads take over the name when they are
            // created. Linux allows at most 15 characters; with a longer name the call fails and
            // the count finds nothing.
            pthread_setname_np(pthread_self(), probeName.constData());
            before = threadsNamed(probeName);
            lines = TesseractTextRecognizer().recognize(image);
            after = threadsNamed(probeName);
        });
        recognition.join();
        // Equal counts prove nothing unless the engine really recognized something.
        QVERIFY(!lines.isEmpty());
        // The 1 is the probe thread itself; more would mean that the name is in use elsewhere in
        // the process.
        QCOMPARE(before, 1);
        QCOMPARE(after, before);
    }

    void cancelledReadGivesNothingSilently()
    {
        const QRect truth = m_window.wordRect(4, QStringLiteral("quick"));
        // The pointer is sent to a readable word, so a read that ignored the stop would log an
        // outcome and fail the checks below.
        QCursor::setPos(m_window.screen(), truth.center());
        std::stop_source stop;
        stop.request_stop();
        const qsizetype logBefore = logText().size();
        QVERIFY(!test::awaitTask(m_reader.readHoveredText(stop.get_token())));
        const QString log = logText().mid(logBefore);
        QVERIFY(!log.contains(QStringLiteral("hover OCR word=")));
        QVERIFY(!log.contains(QStringLiteral("hover OCR no word")));
        QVERIFY(!log.contains(QStringLiteral("hover OCR failed")));
    }
};

QTEST_MAIN(HoverTextReaderTest)
#include "tst_hovertextreader.moc"
