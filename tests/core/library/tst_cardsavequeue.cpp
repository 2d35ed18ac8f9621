#include "library/CardSaveQueue.h"

#include "library/CardFileStorageError.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <condition_variable>
#include <mutex>

using namespace kelvark;

namespace {

QList<RestingCard> listOf(int size)
{
    QList<RestingCard> cards;
    for (int i = 0; i < size; ++i) {
        VocabularyCard card;
        card.sourceText = QString::number(i);
        cards.append(RestingCard(card));
    }
    return cards;
}

// A write that records what it was given, can fail, and holds its first call until let go,
// so that a test can hand lists over while a write is under way.
class RecordingWrite
{
public:
    QList<qsizetype> written; // the sizes of the lists written, in order
    int failFrom = -1; // the writes from this one on fail

    void operator()(const QList<RestingCard> &cards)
    {
        std::unique_lock lock(m_mutex);
        const int index = int(written.size());
        written.append(cards.size());
        m_started = true;
        m_changed.notify_all();
        if (index == 0)
            m_changed.wait(lock, [this] { return m_released; });
        if (failFrom >= 0 && index >= failFrom)
            throw CardFileStorageError::unwritable(QStringLiteral("磁盘空间已满"));
    }
    void waitUntilStarted()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_released = false;
};

} // namespace

class CardSaveQueueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // n lists handed over while the first is being written: that one, then only the newest.
    void burstsAreCoalesced_data()
    {
        QTest::addColumn<int>("lists");
        QTest::addColumn<QList<qsizetype>>("written");
        QTest::newRow("one change") << 1 << QList<qsizetype> {1};
        QTest::newRow("two changes") << 2 << QList<qsizetype> {1, 2};
        QTest::newRow("ten changes") << 10 << QList<qsizetype> {1, 10};
        QTest::newRow("a thousand changes") << 1000 << QList<qsizetype> {1, 1000};
    }
    void burstsAreCoalesced()
    {
        QFETCH(int, lists);
        QFETCH(QList<qsizetype>, written);
        RecordingWrite write;
        QList<CardSaveQueue::Outcome> heard;
        QObject context;
        {
            CardSaveQueue queue([&write](const QList<RestingCard> &cards) { write(cards); }, &context,
                [&heard](const CardSaveQueue::Outcome &outcome) { heard.append(outcome); });
            QCOMPARE(queue.submit(listOf(1)), quint64(1));
            write.waitUntilStarted();
            for (int i = 2; i <= lists; ++i)
                QCOMPARE(queue.submit(listOf(i)), quint64(i));
            write.release();
            const std::optional<CardSaveQueue::Outcome> last = queue.waitUntilIdle();
            QVERIFY(last);
            QCOMPARE(last->generation, quint64(lists));
            QVERIFY(last->error.isEmpty());
            QCOMPARE(queue.writesDone(), quint64(written.size()));
        }
        QCOMPARE(write.written, written);
        // The outcomes reach the context's thread, in order.
        QTRY_COMPARE(heard.size(), written.size());
        QCOMPARE(heard.constLast().generation, quint64(lists));
    }

    // A failed write is reported with its text, never as written; the next list is written again.
    void failuresAreReported()
    {
        RecordingWrite write;
        write.failFrom = 0;
        QList<CardSaveQueue::Outcome> heard;
        QObject context;
        CardSaveQueue queue([&write](const QList<RestingCard> &cards) { write(cards); }, &context,
            [&heard](const CardSaveQueue::Outcome &outcome) { heard.append(outcome); });
        write.release();
        queue.submit(listOf(3));
        std::optional<CardSaveQueue::Outcome> outcome = queue.waitUntilIdle();
        QVERIFY(outcome);
        QCOMPARE(outcome->generation, quint64(1));
        QVERIFY2(outcome->error.startsWith(QStringLiteral("生词库保存失败：磁盘空间已满")), qPrintable(outcome->error));
        QTRY_COMPARE(heard.size(), 1);
        QCOMPARE(heard.constFirst().error, outcome->error);

        write.failFrom = 2;
        queue.submit(listOf(4));
        outcome = queue.waitUntilIdle();
        QCOMPARE(outcome->generation, quint64(2));
        QVERIFY(outcome->error.isEmpty());
        QCOMPARE(write.written, (QList<qsizetype> {3, 4}));
    }

    // The queue's end waits for what is being written and what waits behind it.
    void destructionWritesWhatWaits()
    {
        RecordingWrite write;
        QObject context;
        auto queue = std::make_unique<CardSaveQueue>(
            [&write](const QList<RestingCard> &cards) { write(cards); }, &context, [](const auto &) {});
        queue->submit(listOf(1));
        write.waitUntilStarted();
        queue->submit(listOf(7));
        write.release();
        queue.reset();
        QCOMPARE(write.written, (QList<qsizetype> {1, 7}));
    }
};

QTEST_GUILESS_MAIN(CardSaveQueueTest)
#include "tst_cardsavequeue.moc"
