/*
 * Checks the decision rules behind picking up a word from the screen: where to look, what counts
 * as a word, which word the pointer means, whether a selection is fresh and when a hot key
 * answers. The inputs are made-up geometry, text, flags and painted images, so no display,
 * accessibility bus or text recogniser is asked. Table slots describe cases as rows, and Qt Test
 * runs the slot of the same name once per row, where the rule's result is compared with the
 * expected columns. Small helpers build recognised lines and images with known positions, which
 * lets the expected boxes and pixels be worked out by hand. Rows share no state, so a new case is
 * usually just a new row.
 */
#include "capture/CaptureGeometry.h"
#include "capture/HighlightedText.h"
#include "capture/HotKeyRepeatFilter.h"
#include "capture/SelectionRules.h"
#include "capture/WordChoice.h"
#include "capture/x11/TerminalWindows.h"

#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

// Qt Test looks up the type of a table column through the meta-type system, which these lines make
// the types known to. The macro specialises a Qt template, so it has to stand outside any
// namespace, with the type's name fully qualified.
Q_DECLARE_METATYPE(std::optional<QRectF>)
Q_DECLARE_METATYPE(kelvark::FocusedProgramOnBus)
Q_DECLARE_METATYPE(kelvark::SelectionNotReadError::Case)
Q_DECLARE_METATYPE(kelvark::PrimarySelection)

namespace {

// A line whose words sit side by side: each character gets a box of equal width, spaces none.
RecognizedLine line(const QString &text, float confidence, QRectF lineBox)
{
    // The boxes start out empty and are appended below, one per UTF-16 unit, so that
    // characterBoxes[i] belongs to text[i].
    RecognizedLine result {text, confidence, {}};
    const qreal step = lineBox.width() / text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A space still takes a place in the list, as a null box. Leaving it out would shift the
        // boxes of the following words onto the wrong characters.
        if (text[i].isSpace())
            result.characterBoxes.append(QRectF());
        else
            result.characterBoxes.append(QRectF(lineBox.x() + i * step, lineBox.y(), step, lineBox.height()));
    }
    return result;
}

// Reduces the words to their texts in the order found, so that a comparison also catches a wrong
// order.
QStringList texts(const QList<RecognizedWord> &words)
{
    QStringList result;
    for (const auto &word : words)
        result << word.text;
    return result;
}

// A screen area of `background` with a line of "glyphs" (bars two pixels wide, with gaps)
// in `ink` inside `highlight`, which has `highlightBackground`; the rest of the line
// (outside the highlight) is `ink` on `background` too.
QImage textArea(
    QColor background, QColor ink, QRect highlight = {}, QColor highlightBackground = {}, QColor highlightInk = {})
{
    // The 120 by 40 size is relied on by the tables: expected areas such as QRect(0, 0, 120, 40)
    // and pointer fractions such as 55.0 / 120 are written for it.
    QImage image(120, 40, QImage::Format_RGB32);
    image.fill(background);
    // The highlight's background goes down before the bars, since painting it afterwards would
    // wipe out the glyphs inside. A default QRect contains no point, so without a highlight this
    // loop changes nothing and the bars below use the plain ink.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (highlight.contains(x, y))
                image.setPixelColor(x, y, highlightBackground);
    // Bars start at x = 10, 15 and so on up to 105, each covering two columns and the rows 15 to
    // 24. The ink is chosen per pixel, so a bar crossing the highlight's edge would be painted in
    // both inks.
    for (int x = 10; x < 110; x += 5)
        for (int y = 15; y < 25; ++y)
            for (int dx = 0; dx < 2; ++dx)
                image.setPixelColor(x + dx, y, highlight.contains(x + dx, y) ? highlightInk : ink);
    return image;
}

// Compares with an absolute tolerance, because boxes built from steps such as 3 * 0.1 are not
// exactly the decimal values written in the tables. The tolerance suits both fractions of an image
// and screen points.
bool near(QRectF a, QRectF b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6 && std::abs(a.width() - b.width()) < 1e-6
        && std::abs(a.height() - b.height()) < 1e-6;
}

} // namespace

// A failing QCOMPARE or QVERIFY returns from the slot it stands in, which ends that row and lets
// the next one run. Checks placed early in a slot can therefore guard later lines that dereference
// a result.
class CaptureRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode points QStandardPaths at separate locations, so that code asking it for a folder
    // does not get the user's real settings or data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The screen and pointer are in desktop coordinates, while the expected area counts from the
    // screen's own top-left corner. The full area is 520 by 190 points centred on the pointer:
    // (800, 500) gives x = 800 - 260 = 540 and y = 500 - 95 = 405.
    void captureAreaClipping_data()
    {
        QTest::addColumn<QRectF>("screen");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QPointF>("inImage");

        const QRectF primary(0, 0, 1600, 1000);
        QTest::newRow("centred") << primary << 1.0 << QPointF(800, 500) << true << QRectF(540, 405, 520, 190)
                                 << QSize(520, 190) << QPointF(0.5, 0.5);
        // The area would run from 1290 to 1810 and is cut at 1600, leaving 310 points. The pointer
        // is then no longer in the middle: it lies 1550 - 1290 = 260 points in, hence 260 / 310.
        QTest::newRow("50 points from the right edge")
            << primary << 1.0 << QPointF(1550, 500) << true << QRectF(1290, 405, 310, 190) << QSize(310, 190)
            << QPointF(260.0 / 310.0, 0.5);
        QTest::newRow("top-left corner") << primary << 2.0 << QPointF(10, 20) << true << QRectF(0, 0, 270, 115)
                                         << QSize(540, 230) << QPointF(10.0 / 270.0, 20.0 / 115.0);
        // The height is 190 * 1.25 = 237.5 pixels and has to come out as 237, not 238. The source
        // rectangle stays the same as at ratio 1, because it is measured in points.
        QTest::newRow("fractional ratio truncates")
            << primary << 1.25 << QPointF(800, 500) << true << QRectF(540, 405, 520, 190) << QSize(650, 237)
            << QPointF(0.5, 0.5);
        // The pointer is 20 points from this screen's left edge (-1260 + 1280), so the area spans
        // -240 to 280 and is cut to 280 wide. Its x is 0, not -1280, because it is relative to the
        // screen.
        QTest::newRow("secondary screen left of primary")
            << QRectF(-1280, 0, 1280, 1024) << 1.0 << QPointF(-1260, 100) << true << QRectF(0, 5, 280, 190)
            << QSize(280, 190) << QPointF(20.0 / 280.0, 0.5);
        // The pointer's y is -10 + 900 = 890 on this screen, so the area covers 795 to 985 and is
        // cut at 900. That leaves 105 points, with the pointer 95 of them down.
        QTest::newRow("secondary screen above primary")
            << QRectF(200, -900, 1440, 900) << 1.0 << QPointF(1000, -10) << true << QRectF(540, 795, 520, 105)
            << QSize(520, 105) << QPointF(0.5, 95.0 / 105.0);
        // The area would start at 1859 - 260 = 1599, leaving a strip one point wide before the
        // edge at 1600. Such a strip counts as no area.
        QTest::newRow("only one point wide left")
            << primary << 1.0 << QPointF(1859, 500) << false << QRectF() << QSize() << QPointF();
        QTest::newRow("pointer off the screen")
            << primary << 1.0 << QPointF(2000, 500) << false << QRectF() << QSize() << QPointF();
    }

    void captureAreaClipping()
    {
        QFETCH(QRectF, screen);
        QFETCH(qreal, ratio);
        QFETCH(QPointF, pointer);
        QFETCH(bool, found);
        const auto clipped = captureArea(screen, ratio, pointer);
        QCOMPARE(clipped.has_value(), found);
        // With no area expected there is nothing to dereference, and the remaining columns hold
        // only default values.
        if (!found)
            return;
        QFETCH(QRectF, area);
        QFETCH(QSize, pixels);
        QFETCH(QPointF, inImage);
        QCOMPARE(clipped->sourceRect, area);
        QCOMPARE(clipped->pixelSize, pixels);
        // Fractions such as 260 / 310 have no exact binary form, so the pointer is compared with a
        // tolerance.
        QVERIFY(std::abs(clipped->pointerInImage.x() - inImage.x()) < 1e-9);
        QVERIFY(std::abs(clipped->pointerInImage.y() - inImage.y()) < 1e-9);
    }

    // A box is given in fractions of the captured image, with y counted from the top, and has to
    // come back in desktop coordinates. In the first row the area starts at (540, 405), so x = 540
    // + 0.5 * 520 = 800 and y = 405 + 0.25 * 190 = 452.5.
    void imageBoxBackToScreen_data()
    {
        QTest::addColumn<QRectF>("screen");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<QRectF>("expected");

        QTest::newRow("primary, centred") << QRectF(0, 0, 1600, 1000) << QPointF(800, 500)
                                          << QRectF(0.5, 0.25, 0.1, 0.2) << QRectF(800, 452.5, 52, 38);
        // Clipped at the right edge: the box maps through the 310-point area, not 520.
        QTest::newRow("clipped at the right edge") << QRectF(0, 0, 1600, 1000) << QPointF(1550, 500)
                                                   << QRectF(0.5, 0.5, 0.1, 0.1) << QRectF(1445, 500, 31, 19);
        QTest::newRow("secondary left of primary") << QRectF(-1280, 0, 1280, 1024) << QPointF(-640, 512)
                                                   << QRectF(0, 0, 0.5, 1) << QRectF(-900, 417, 260, 190);
        // Three offsets add up here: the screen's top (-900), the area's top on that screen (795)
        // and half of the clipped height (105 / 2 = 52.5), which gives y = -52.5.
        QTest::newRow("secondary above primary")
            << QRectF(200, -900, 1440, 900) << QPointF(1000, -10) << QRectF(0.5, 0.5, 0.1, 0.2)
            << QRectF(1000, -900 + 795 + 52.5, 52, 21);
    }

    void imageBoxBackToScreen()
    {
        QFETCH(QRectF, screen);
        QFETCH(QPointF, pointer);
        QFETCH(QRectF, box);
        QFETCH(QRectF, expected);
        // The area comes from captureArea itself rather than from the table, so the two functions
        // are tested as a pair: one takes the screen's origin off and the other has to put it
        // back.
        const auto area = captureArea(screen, 1.0, pointer);
        QVERIFY(area);
        const QRectF rect = screenRectForImageBox(box, area->sourceRect, screen);
        QVERIFY2(near(rect, expected),
            qPrintable(QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())));
        // The pointer maps back onto itself.
        const QPointF back
            = screenRectForImageBox(QRectF(area->pointerInImage, QSizeF(0, 0)), area->sourceRect, screen).topLeft();
        QVERIFY(std::abs(back.x() - pointer.x()) < 1e-9 && std::abs(back.y() - pointer.y()) < 1e-9);
    }

    // A reported rectangle may be in logical or in native pixels, and nothing in it says which.
    // The rows expect the choice among the unchanged rectangle and its conversions for the screens
    // to fall on the one nearest the pointer.
    void accessibilityRect_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QList<ScreenGeometry>>("screens");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<std::optional<QRectF>>("expected");

        // The first rectangle of a ScreenGeometry is the screen in logical coordinates and the
        // third is the same screen in native pixels. They are equal here because the scale is 1.
        const ScreenGeometry primary {QRectF(0, 0, 1600, 1000), QRectF(0, 30, 1600, 970), QRectF(0, 0, 1600, 1000)};
        // Scale 2: native pixels 3200x2000 to the right of the primary, logical 1600x1000.
        const ScreenGeometry hidpi {
            QRectF(1600, 0, 1600, 1000), QRectF(1600, 0, 1600, 1000), QRectF(1600, 0, 3200, 2000), 2.0};
        const ScreenGeometry leftOf {
            QRectF(-1280, 0, 1280, 1024), QRectF(-1280, 0, 1280, 1024), QRectF(-1280, 0, 1280, 1024)};
        // The trailing false marks the screen as the kind that the row "screen without a display
        // is skipped" is about; the other screens leave that value at its default.
        const ScreenGeometry unnamed {
            QRectF(0, 0, 1600, 1000), QRectF(0, 0, 1600, 1000), QRectF(0, 0, 1600, 1000), 1.0, false};

        QTest::newRow("one screen at scale 1: unchanged")
            << QRectF(100, 200, 80, 20) << QList<ScreenGeometry> {primary} << QPointF(0, 0)
            << std::optional<QRectF>(QRectF(100, 200, 80, 20));
        QTest::newRow("negative size is standardised")
            << QRectF(180, 220, -80, -20) << QList<ScreenGeometry> {primary} << QPointF(0, 0)
            << std::optional<QRectF>(QRectF(100, 200, 80, 20));
        QTest::newRow("zero width gives nothing")
            << QRectF(100, 200, 0, 20) << QList<ScreenGeometry> {primary} << QPointF(0, 0) << std::optional<QRectF>();
        // Converted through the scaled screen, x = 1600 + (2000 - 1600) / 2 = 1800 and y = 400 / 2
        // = 200, with the size halved to 100 by 20. The pointer lies on that rectangle's corner,
        // so it beats the unchanged one at x = 2000.
        QTest::newRow("native pixels on the scaled screen, pointer there")
            << QRectF(2000, 400, 200, 40) << QList<ScreenGeometry> {primary, hidpi} << QPointF(1800, 200)
            << std::optional<QRectF>(QRectF(1800, 200, 100, 20));
        // The unchanged rectangle lies nearer the pointer than every converted one.
        QTest::newRow("unchanged nearer the pointer wins")
            << QRectF(2000, 400, 200, 40) << QList<ScreenGeometry> {primary, hidpi} << QPointF(2100, 420)
            << std::optional<QRectF>(QRectF(2000, 400, 200, 40));
        QTest::newRow("screen left of primary")
            << QRectF(-1000, 300, 120, 30) << QList<ScreenGeometry> {primary, leftOf} << QPointF(-950, 310)
            << std::optional<QRectF>(QRectF(-1000, 300, 120, 30));
        // Neither the unchanged rectangle nor its conversion, x = 1600 + 3400 / 2 = 3300 and y =
        // 2500, touches a screen. The rule still answers instead of giving up, and the converted
        // one is nearer to (0, 0).
        QTest::newRow("off every screen: all kept, nearest wins")
            << QRectF(5000, 5000, 10, 10) << QList<ScreenGeometry> {primary, hidpi} << QPointF(0, 0)
            << std::optional<QRectF>(QRectF(3300, 2500, 5, 5));
        QTest::newRow("screen without a display is skipped")
            << QRectF(5000, 5000, 10, 10) << QList<ScreenGeometry> {unnamed} << QPointF(0, 0)
            << std::optional<QRectF>(QRectF(5000, 5000, 10, 10));
        QTest::newRow("equal distance: earlier candidate")
            << QRectF(100, 100, 20, 20) << QList<ScreenGeometry> {primary, primary} << QPointF(0, 0)
            << std::optional<QRectF>(QRectF(100, 100, 20, 20));
    }

    void accessibilityRect()
    {
        QFETCH(QRectF, rect);
        QFETCH(QList<ScreenGeometry>, screens);
        QFETCH(QPointF, pointer);
        QFETCH(std::optional<QRectF>, expected);
        const auto result = screenRectFromAccessibilityRect(rect, screens, pointer);
        // A mismatch ends the row here, so *result is read below only when both sides hold a
        // value.
        QCOMPARE(result.has_value(), expected.has_value());
        if (expected)
            QVERIFY2(near(*result, *expected),
                qPrintable(QStringLiteral("%1,%2 %3x%4")
                               .arg(result->x())
                               .arg(result->y())
                               .arg(result->width())
                               .arg(result->height())));
    }

    // A word is a run of unaccented Latin letters, joined inside by hyphens or by straight or
    // curly apostrophes. A single letter counts only when it is a word in English: "I", "a" and
    // "A" stay, while "x", "b" and the "D" of "3D" go.
    void wordPattern_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");

        QTest::newRow("contractions and hyphens whole")
            << QStringLiteral(u"I don't think it\u2019s well-known")
            << QStringList {"I", "don't", "think", u"it\u2019s"_qs, "well-known"};
        QTest::newRow("3D drops the lone D") << QStringLiteral("a 3D model") << QStringList {"a", "model"};
        QTest::newRow("lone x dropped, A kept") << QStringLiteral("x A b") << QStringList {"A"};
        // The accented letter ends the word just as a digit does, so "caf" is kept without it.
        QTest::newRow("digits and other letters end a word")
            << QStringLiteral(u"abc123def caf\u00e9") << QStringList {"abc", "def", "caf"};
        // A joiner counts only between two letters: the hyphen after "end" and the quotes around
        // "quoted" fall away, while both apostrophes in "rock'n'roll" stay.
        QTest::newRow("dangling joiners are not part of the word")
            << QStringLiteral("end- 'quoted' rock'n'roll") << QStringList {"end", "quoted", "rock'n'roll"};
    }

    void wordPattern()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(texts(recognizedWords({line(text, 0.9f, QRectF(0, 0, 1, 0.2))})), words);
    }

    // A word's box is the union of the boxes its characters have, and its confidence is that of
    // its line. With a step of 0.1, "go" covers 0 to 0.2, and "on" starts at 0.3.
    void wordBoxesComeFromTheirGlyphs()
    {
        RecognizedLine l = line(QStringLiteral("go on"), 0.5f, QRectF(0, 0.1, 0.5, 0.2));
        l.characterBoxes[4] = QRectF(); // the recogniser lost the last glyph's box
        // A line whose text was read but whose characters have no boxes. Its word has no place on
        // the screen to compare with the pointer, so it must not appear in the result.
        RecognizedLine lost = line(QStringLiteral("lost"), 0.5f, QRectF(0, 0.5, 0.5, 0.2));
        for (auto &box : lost.characterBoxes)
            box = QRectF();
        const auto words = recognizedWords({l, lost});
        QCOMPARE(texts(words), (QStringList {"go", "on"}));
        QVERIFY(near(words[0].boundingBox, QRectF(0, 0.1, 0.2, 0.2)));
        // Only the "o" of "on" still has a box, so the word is 0.1 wide instead of 0.2, but its
        // text remains whole.
        QVERIFY(near(words[1].boundingBox, QRectF(0.3, 0.1, 0.1, 0.2)));
        QCOMPARE(words[1].confidence, 0.5f);
    }

    // Any one of the three flags is enough for an answer, and without them there is none. Ages
    // from 0 to 3,600,000 ms (one hour) appear on both sides to show that time alone neither
    // expires a selection nor revives one.
    void primarySelectionAnswers_data()
    {
        using namespace std::chrono_literals;
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("ownerHasFocus");
        QTest::addColumn<bool>("lastUseCancelled");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("answers");
        QTest::newRow("new selection") << true << false << false << qint64(0) << true;
        QTest::newRow("new selection, long after") << true << false << false << qint64(3'600'000) << true;
        // The word still highlighted in the terminal the user is in: asked again, answered.
        QTest::newRow("same selection of the focused program") << false << true << false << qint64(50) << true;
        QTest::newRow("same selection of the focused program, an hour later")
            << false << true << false << qint64(3'600'000) << true;
        // A press during a slow lookup cancels it: the next press gets the same text.
        QTest::newRow("same selection, its lookup cancelled") << false << false << true << qint64(200) << true;
        QTest::newRow("same selection, cancelled long ago") << false << false << true << qint64(3'600'000) << true;
        // Left behind in a window the user has left: stale, however recent.
        QTest::newRow("stale selection of a window left") << false << false << false << qint64(10) << false;
        QTest::newRow("stale selection of a window left, long after")
            << false << false << false << qint64(3'600'000) << false;
        QTest::newRow("all at once") << true << true << true << qint64(0) << true;
    }

    void primarySelectionAnswers()
    {
        QFETCH(bool, changed);
        QFETCH(bool, ownerHasFocus);
        QFETCH(bool, lastUseCancelled);
        QFETCH(qint64, ageMs);
        QFETCH(bool, answers);
        const PrimarySelectionFacts facts {changed, ownerHasFocus, lastUseCancelled, std::chrono::milliseconds(ageMs)};
        // The qualified name is needed: this slot has the same name as the function, and inside
        // the class the unqualified name would find the slot. The same holds for the other calls
        // written with kelvark:: below.
        QCOMPARE(kelvark::primarySelectionAnswers(facts), answers);
    }

    // Each selection is a text followed by its stamp, made of the holding window and the time it
    // took the selection. With a time in the stamp, a later time or another window means a new
    // selection even when the text is the same.
    void primarySelectionChanged_data()
    {
        QTest::addColumn<bool>("used");
        QTest::addColumn<PrimarySelection>("now");
        QTest::addColumn<bool>("changed");
        // The last use: "word", held by window 5 since time 10.
        QTest::newRow("never used") << false << PrimarySelection {"word", {5, 10}} << true;
        QTest::newRow("same holder and time") << true << PrimarySelection {"word", {5, 10}} << false;
        // White space around the text does not make it a new selection.
        QTest::newRow("same, untrimmed") << true << PrimarySelection {"  word\n", {5, 10}} << false;
        QTest::newRow("selected again later") << true << PrimarySelection {"word", {5, 11}} << true;
        QTest::newRow("another holder") << true << PrimarySelection {"word", {6, 10}} << true;
    }

    void primarySelectionChanged()
    {
        QFETCH(bool, used);
        QFETCH(PrimarySelection, now);
        QFETCH(bool, changed);
        // An empty optional stands for "no selection used yet", which has to count as changed. In
        // PrimarySelectionUse the stamp comes before the text, the other way round from
        // PrimarySelection.
        const std::optional<PrimarySelectionUse> last = used
            ? std::optional<PrimarySelectionUse>(PrimarySelectionUse {{5, 10}, QStringLiteral("word")})
            : std::nullopt;
        QCOMPARE(kelvark::primarySelectionChanged(last, now), changed);
        // A holder that does not stamp its selection is told apart by its text.
        const PrimarySelectionUse unstamped {{5, 0}, QStringLiteral("word")};
        // Time 0 means the holder gave no time, so the stamp cannot show a new selection and the
        // text decides: "word" again is unchanged, "other" is new. These two checks do not depend
        // on the row.
        QVERIFY(!kelvark::primarySelectionChanged(unstamped, PrimarySelection {"word", {5, 0}}));
        QVERIFY(kelvark::primarySelectionChanged(unstamped, PrimarySelection {"other", {5, 0}}));
    }

    // A second try is worth its pause only when the answer may differ: the bus is there, no
    // focused element was found, and the focused program is on the bus or not known. A definite No
    // or NothingFocused settles the matter at once.
    void accessibilityRetry_data()
    {
        QTest::addColumn<bool>("busAvailable");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<bool>("focusFound");
        QTest::addColumn<FocusedProgramOnBus>("onBus");
        QTest::addColumn<bool>("retry");
        // A terminal or a program built without accessibility: the same answer again.
        QTest::newRow("focused program not on the bus") << true << false << false << FocusedProgramOnBus::No << false;
        QTest::newRow("no bus at all") << false << false << false << FocusedProgramOnBus::Unknown << false;
        QTest::newRow("focused element, no text at once") << true << false << true << FocusedProgramOnBus::Yes << false;
        // On the bus but no focus shown yet: its tree is still waking up.
        QTest::newRow("on the bus, no focus yet") << true << false << false << FocusedProgramOnBus::Yes << true;
        QTest::newRow("focused program unknown") << true << false << false << FocusedProgramOnBus::Unknown << true;
        // Nothing has the focus: there is no program whose tree could wake up.
        QTest::newRow("nothing focused") << true << false << false << FocusedProgramOnBus::NothingFocused << false;
        QTest::newRow("no answer in time") << true << true << false << FocusedProgramOnBus::Unknown << true;
    }

    void accessibilityRetry()
    {
        QFETCH(bool, busAvailable);
        QFETCH(bool, timedOut);
        QFETCH(bool, focusFound);
        QFETCH(FocusedProgramOnBus, onBus);
        QFETCH(bool, retry);
        // The braces fill the facts by position, and the first three are all bool. Swapping two of
        // them, or reordering the struct, would still compile and quietly test something else.
        QCOMPARE(retryAccessibilityAfterPause({busAvailable, timedOut, focusFound, onBus}), retry);
    }

    // Accessibility is named as the cause only when the switch reads off and no program is
    // registered. One sign of it working, the switch being on or programs being registered, is
    // enough to report that nothing was found.
    void selectionFailureCause_data()
    {
        QTest::addColumn<bool>("busAvailable");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("programs");
        QTest::addColumn<SelectionNotReadError::Case>("cause");
        using Case = SelectionNotReadError::Case;
        // GTK and Qt programs register although the switch reads off, and reads work.
        QTest::newRow("switch off, programs answering") << true << false << 3 << Case::NothingFound;
        QTest::newRow("switch on, programs answering") << true << true << 3 << Case::NothingFound;
        QTest::newRow("switch on, nobody registered") << true << true << 0 << Case::NothingFound;
        QTest::newRow("switch off, nobody registered") << true << false << 0 << Case::AccessibilityOff;
        QTest::newRow("no bus") << false << false << 0 << Case::AccessibilityOff;
    }

    void selectionFailureCause()
    {
        QFETCH(bool, busAvailable);
        QFETCH(bool, enabled);
        QFETCH(int, programs);
        QFETCH(SelectionNotReadError::Case, cause);
        QCOMPARE(kelvark::selectionFailureCause({busAvailable, enabled, programs}), cause);
        const QString text = SelectionNotReadError(cause).errorDescription();
        // Comparing two conditions with each other checks both directions: the wording "selected
        // text was not read" must open the message in the one case and must not in the other. The
        // next check does the same for the word "accessibility".
        QCOMPARE(
            text.startsWith(QStringLiteral(u"没有读到选中文本")), cause == SelectionNotReadError::Case::NothingFound);
        QCOMPARE(text.contains(QStringLiteral(u"辅助功能")), cause == SelectionNotReadError::Case::AccessibilityOff);
    }

    // Light text on a dark ground has to become dark on white, and text that is already dark on
    // light stays as it is. The pointer is given as fractions of the image: (0.5, 0.5) is pixel
    // (60, 20), which lies on a bar.
    void highlightedTextNormalised_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QRect>("changedArea"); // empty: the image stays as it was

        const QPointF onTheLine(0.5, 0.5);
        QTest::newRow("black on white unchanged") << textArea(Qt::white, Qt::black) << onTheLine << QRect();
        QTest::newRow("black on yellow unchanged")
            << textArea(QColor(250, 240, 120), Qt::black) << onTheLine << QRect();
        QTest::newRow("white on black") << textArea(Qt::black, Qt::white) << onTheLine << QRect(0, 0, 120, 40);
        QTest::newRow("white on GTK's blue")
            << textArea(QColor(0x35, 0x84, 0xe4), Qt::white) << onTheLine << QRect(0, 0, 120, 40);
        // A y of 0.1 is row 4, above the bars that start at row 15. The pointer then rests on
        // plain background, and the area must still be recognised as dark and turned.
        QTest::newRow("pointer between words, on black")
            << textArea(Qt::black, Qt::white) << QPointF(0.5, 0.1) << QRect(0, 0, 120, 40);
        // A terminal's reverse-video selection of one word in a line of black on white.
        const QRect word(40, 12, 28, 16);
        // The pointer is at pixel (55, 20), inside the highlight, which covers columns 40 to 67
        // and rows 12 to 27. Only that rectangle may change: turning the whole line would make its
        // black on white text light on dark.
        QTest::newRow("highlighted word in a light line")
            << textArea(Qt::white, Qt::black, word, Qt::black, Qt::white) << QPointF(55.0 / 120, 20.0 / 40) << word;
        // At pixel (100, 20) the pointer is on the ordinary part of the line, so the highlight
        // elsewhere stays as it is.
        QTest::newRow("pointer beside the highlight")
            << textArea(Qt::white, Qt::black, word, Qt::black, Qt::white) << QPointF(100.0 / 120, 20.0 / 40) << QRect();
    }

    void highlightedTextNormalised()
    {
        QFETCH(QImage, image);
        QFETCH(QPointF, pointer);
        QFETCH(QRect, changedArea);
        // The result is in grey levels even when nothing is turned, so untouched pixels are
        // compared with a plain grey conversion and not with the coloured original.
        const QImage plain = image.convertToFormat(QImage::Format_Grayscale8);
        const QImage normalised = normalizedForRecognition(image, pointer);
        QCOMPARE(normalised.format(), QImage::Format_Grayscale8);
        QCOMPARE(normalised.size(), image.size());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int before = qGray(image.pixel(x, y));
                const int after = qGray(normalised.pixel(x, y));
                // An empty changedArea contains no pixel, so in those rows the whole image has to
                // match the plain conversion.
                if (!changedArea.contains(x, y)) {
                    QVERIFY2(
                        normalised.pixel(x, y) == plain.pixel(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                    continue;
                }
                // Inside: the light glyphs turn dark and their background white.
                const bool glyph = before > qGray(image.pixel(changedArea.x(), changedArea.y())) + 48;
                QVERIFY2(glyph ? after < 60 : after > 200,
                    qPrintable(QStringLiteral("%1,%2: %3 -> %4").arg(x).arg(y).arg(before).arg(after)));
            }
        }
    }

    // A terminal is recognised by the window's instance and class names, not by its title, so a
    // browser showing a page about terminals does not count. The Konsole row has an unfamiliar
    // instance name and has to be recognised by its class.
    void terminalWindows_data()
    {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("className");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("xterm") << "xterm"
                               << "XTerm" << true;
        QTest::newRow("GNOME Terminal") << "gnome-terminal-server"
                                        << "Gnome-terminal" << true;
        QTest::newRow("Konsole by class only") << "konsole-session"
                                               << "konsole" << true;
        QTest::newRow("kitty") << "kitty"
                               << "kitty" << true;
        QTest::newRow("gedit") << "gedit"
                               << "Gedit" << false;
        QTest::newRow("a browser tab titled terminal") << "Navigator"
                                                       << "firefox-esr" << false;
        QTest::newRow("no class") << ""
                                  << "" << false;
    }

    void terminalWindows()
    {
        QFETCH(QString, instance);
        QFETCH(QString, className);
        QFETCH(bool, terminal);
        QCOMPARE(isTerminalEmulator(instance, className), terminal);
    }

    // Words whose grown box holds the pointer come first, ranked by confidence, then by the
    // narrower box, then by list order. Without such a hit the nearest word is taken, if it is
    // near enough.
    void wordChoice_data()
    {
        QTest::addColumn<QList<RecognizedWord>>("words");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QString>("expected");

        const QSize image(520, 190);
        const RecognizedWord left {"left", QRectF(0.1, 0.4, 0.2, 0.1), 0.8f};
        const RecognizedWord right {"right", QRectF(0.5, 0.4, 0.2, 0.1), 0.8f};
        QTest::newRow("inside a box") << QList {left, right} << QPointF(0.55, 0.45) << "right";
        // 10 pixels of growth: 9 pixels left of "right" is still a hit.
        QTest::newRow("within the grown edge") << QList {left, right} << QPointF(0.5 - 9.0 / 520, 0.45) << "right";
        const RecognizedWord sure {"sure", QRectF(0.4, 0.4, 0.3, 0.1), 0.9f};
        const RecognizedWord unsure {"unsure", QRectF(0.45, 0.42, 0.1, 0.1), 0.6f};
        // The less certain word is listed first, so taking the first hit would fail this row.
        QTest::newRow("overlapping: higher confidence") << QList {unsure, sure} << QPointF(0.5, 0.45) << "sure";
        const RecognizedWord wide {"wide", QRectF(0.4, 0.4, 0.3, 0.1), 0.7f};
        const RecognizedWord narrow {"narrow", QRectF(0.45, 0.42, 0.1, 0.1), 0.7f};
        QTest::newRow("equal confidence: narrower box") << QList {wide, narrow} << QPointF(0.5, 0.45) << "narrow";
        const RecognizedWord twin {"twin", QRectF(0.4, 0.4, 0.3, 0.1), 0.7f};
        QTest::newRow("all equal: earlier word") << QList {wide, twin} << QPointF(0.5, 0.45) << "wide";
        // Distances use the ungrown box: 0.05 right of "left" is 0.0025, below the limit.
        QTest::newRow("after the end of a line: nearest") << QList {left} << QPointF(0.35, 0.45) << "left";
        // The pointer is 0.06 above "lower" (squared 0.0036) and 0.09 below "upper" (0.0081).
        // Distance decides here, so "lower" wins in spite of its lower confidence.
        QTest::newRow("between lines: nearer one")
            << QList<RecognizedWord> {{"upper", QRectF(0.3, 0.25, 0.2, 0.1), 0.9f},
                   {"lower", QRectF(0.3, 0.5, 0.2, 0.1), 0.5f}}
            << QPointF(0.4, 0.44) << "lower";
        // The pointer is 0.07 past the right edge of "left" at 0.3, and 0.07 squared is 0.0049.
        // Together with the accepted 0.0025 above, this brackets the limit.
        QTest::newRow("distance squared 0.0049 is too far") << QList {left} << QPointF(0.37, 0.45) << QString();
        QTest::newRow("no words") << QList<RecognizedWord> {} << QPointF(0.5, 0.5) << QString();
    }

    void wordChoice()
    {
        QFETCH(QList<RecognizedWord>, words);
        QFETCH(QPointF, pointer);
        QFETCH(QString, expected);
        // The image size turns the growth in pixels into fractions of the image: 10 pixels are
        // about 0.019 across (10 / 520) but 0.053 down (10 / 190). The rows are worked out for
        // this size.
        const auto word = bestWord(pointer, words, QSize(520, 190));
        // No word is compared as an empty text, which is what the rows without a hit expect.
        QCOMPARE(word ? word->text : QString(), expected);
    }

    void hotKeyRepeats_data()
    {
        // What the grabber hears, in order: "down"/"up" = the key really went down or up,
        // "press" = the grab saw the hot key pressed (a first press or a repeat), each with
        // its keycode; "grab" = the key was grabbed anew. answers: one letter per press, y = it answers, n = it is a
        // repeat.
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("answers");
        QTest::newRow("one press") << "down 26, press 26, up 26"
                                   << "y";
        QTest::newRow("held past repeats") << "down 26, press 26, press 26, press 26, press 26, up 26"
                                           << "ynnn";
        // The key going up is what lets the next press answer, with no time limit involved. The
        // row "two quick presses" expects the same however soon the second press comes.
        QTest::newRow("let go and pressed again") << "down 26, press 26, press 26, up 26, down 26, press 26, up 26"
                                                  << "yny";
        QTest::newRow("two quick presses") << "down 26, press 26, up 26, down 26, press 26, up 26"
                                           << "yy";
        QTest::newRow("another key let go meanwhile") << "down 26, press 26, up 64, up 37, press 26"
                                                      << "yn";
        QTest::newRow("the up was lost: a new down frees it") << "down 26, press 26, press 26, down 26, press 26"
                                                              << "yny";
        // The filter never heard this key go down, yet the first press has to answer and the
        // second is already a repeat. A press alone therefore marks its keycode as held.
        QTest::newRow("held when the grab began") << "press 26, press 26, up 26, down 26, press 26"
                                                  << "yny";
        // Keycodes are tracked separately: 27 answers while 26 is held, and letting go of 26 does
        // not free 27. The first literal ends in a comma and a space because the two are joined
        // and then split at exactly that separator.
        QTest::newRow("a second keycode for the same key") << "down 26, press 26, down 27, press 27, press 27, "
                                                              "up 26, press 27, up 27, down 26, press 26"
                                                           << "yynny";
        // Grabbing anew forgets what was held, so the next press answers even though the key never
        // went up, and the one after it is a repeat again.
        QTest::newRow("grabbed anew while held") << "down 26, press 26, press 26, grab, press 26, press 26"
                                                 << "ynyn";
    }

    void hotKeyRepeats()
    {
        QFETCH(QString, events);
        QFETCH(QString, answers);
        // A new filter for each row, because it remembers held keys from one event to the next and
        // would carry them into the following row.
        HotKeyRepeatFilter filter;
        QString answered;
        for (const QString &event : events.split(QStringLiteral(", "))) {
            // This event has no keycode, so it must be handled before the check for two parts
            // below.
            if (event == QLatin1String("grab")) {
                filter.clear();
                continue;
            }
            const QStringList parts = event.split(QLatin1Char(' '));
            QCOMPARE(parts.size(), 2);
            const int keycode = parts[1].toInt();
            if (parts[0] == QLatin1String("down"))
                filter.keyWentDown(keycode);
            else if (parts[0] == QLatin1String("up"))
                filter.keyWentUp(keycode);
            else
                answered += filter.shouldAnswer(keycode) ? QLatin1Char('y') : QLatin1Char('n');
        }
        // Only "press" events add a letter, so the result has one letter per press and the
        // position of a wrong one tells which press it was.
        QCOMPARE(answered, answers);
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display; painting into a
// QImage does not need one. The moc file is included after it because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CaptureRulesTest)
#include "tst_capturerules.moc"
