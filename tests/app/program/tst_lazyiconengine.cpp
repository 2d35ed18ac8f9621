/*
 * Checks that an icon built on LazyIconEngine runs its maker at the first real use, runs it once,
 * and then looks the same as an icon built directly. The tests hand the engine a maker that wraps
 * or is twoSizeIcon(), use it through QIcon, and compare pixels or count the calls. Expected
 * images come from a directly made twoSizeIcon().
 */
#include "program/LazyIconEngine.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

using namespace kelvark;

namespace {

// Two sizes in two colours, so that a wrong choice of size shows in the pixels.
QIcon twoSizeIcon()
{
    QIcon icon;
    for (const auto &[size, colour] : {std::pair {16, QColor(Qt::red)}, std::pair {32, QColor(Qt::blue)}}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
        // The painter must let go of the pixmap before addPixmap() takes it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QImage painted(const QIcon &icon, QSize area)
{
    QImage image(area, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), area));
    return image;
}

} // namespace

class LazyIconEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void madeOnFirstUseOnly()
    {
        int made = 0;
        auto *engine = new LazyIconEngine([&made] {
            ++made;
            return twoSizeIcon();
        });
        // The icon owns the engine from here, so the raw pointer stays usable only while the icon
        // lives and is not detached.
        const QIcon icon(engine);
        // Shown by a tray only when it is not empty: that answer makes nothing.
        QVERIFY(!icon.isNull());
        QCOMPARE(made, 0);
        QVERIFY(!engine->isMade());
        // Two pixmap requests and one direct paint, each at a different size, must share a single
        // run of the maker.
        icon.pixmap(22);
        icon.pixmap(48);
        painted(icon, QSize(24, 24));
        QCOMPARE(made, 1);
        QVERIFY(engine->isMade());
    }

    void drawsAsTheMadeIcon_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("the small one") << QSize(16, 16);
        QTest::newRow("between the two") << QSize(22, 22);
        QTest::newRow("the large one") << QSize(32, 32);
        // The largest pixmap is 32 pixels wide, so this request goes beyond what the icon holds.
        QTest::newRow("larger than any") << QSize(64, 64);
        QTest::newRow("smaller than any") << QSize(8, 8);
        QTest::newRow("a wide area") << QSize(40, 24);
    }
    void drawsAsTheMadeIcon()
    {
        QFETCH(QSize, size);
        const QIcon made = twoSizeIcon();
        const QIcon lazy(new LazyIconEngine(&twoSizeIcon));
        QCOMPARE(lazy.actualSize(size), made.actualSize(size));
        QCOMPARE(lazy.pixmap(size).toImage(), made.pixmap(size).toImage());
        QCOMPARE(painted(lazy, size), painted(made, size));
        QCOMPARE(lazy.availableSizes(), made.availableSizes());
    }

    void copiesKeepWhatIsMade()
    {
        int made = 0;
        const QIcon first(new LazyIconEngine([&made] {
            ++made;
            return twoSizeIcon();
        }));
        first.pixmap(16);
        QIcon second = first;
        // A change detaches the copy: its engine is cloned with the icon already made.
        second.addPixmap(QPixmap(4, 4));
        QCOMPARE(second.pixmap(32).toImage(), twoSizeIcon().pixmap(32).toImage());
        // The expected image above calls twoSizeIcon() directly, past the counting lambda, so a
        // count of 2 would mean the clone ran the maker again.
        QCOMPARE(made, 1);
    }
};

QTEST_MAIN(LazyIconEngineTest)
#include "tst_lazyiconengine.moc"
