/*
 * Runs looksLikeMp3 over a table of byte strings and compares each verdict with the expected one.
 * Audio passes with or without tags as long as each frame is whole up to the last byte; error
 * pages, empty input and truncated audio must fail.
 */
#include "speech/Mp3Check.h"
#include "support/Mp3Fixture.h"

#include <QTest>

using namespace kelvark;
using namespace kelvark::test;

class Mp3CheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tellsWholeMp3AudioFromEverythingElse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("mp3");
        const QByteArray frame = mp3Frame();
        const QByteArray audio = mp3Audio("hello", 3);
        QTest::newRow("ID3 tag and frames") << audio << true;
        QTest::newRow("frames without a tag") << frame.repeated(3) << true;
        QTest::newRow("a single whole frame") << frame << true;
        // An ID3v1 tag is a fixed 128 bytes, here "TAG" plus 125 blanks, and may follow the last
        // frame.
        QTest::newRow("frames and a closing ID3v1 tag") << audio + "TAG" + QByteArray(125, ' ') << true;
        QTest::newRow("HTML page") << QByteArray("<!DOCTYPE html>\n<html><body><h1>502 Bad Gateway</h1></body></html>")
                                   << false;
        QTest::newRow("JSON error") << QByteArray(R"({"detail":{"status":"invalid_api_key","message":"Invalid"}})")
                                    << false;
        QTest::newRow("0 bytes") << QByteArray() << false;
        QTest::newRow("empty tag, no audio") << id3v2Tag({}) << false;
        QTest::newRow("zeros") << QByteArray(2000, '\0') << false;
        QTest::newRow("cut inside the first frame") << id3v2Tag("hello") + frame.left(200) << false;
        QTest::newRow("cut inside the last frame") << audio.chopped(1) << false;
        // Two bytes are half of the four-byte frame header, so the second frame's length cannot be
        // worked out.
        QTest::newRow("cut inside a frame header") << frame + frame.left(2) << false;
        QTest::newRow("a frame, then a page") << frame + "<html></html>" << false;
        // Twelve bytes keep the 10-byte ID3v2 header and two bytes of its body, so the size in the
        // header claims bytes of the frame behind it.
        QTest::newRow("tag longer than the bytes") << id3v2Tag("hello").left(12) + frame << false;
        // A header whose bit rate is reserved cannot be measured.
        QTest::newRow("reserved bit rate") << QByteArray("\xFF\xFB\xF0\xC0", 4) + QByteArray(413, '\0') << false;
    }

    void tellsWholeMp3AudioFromEverythingElse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, mp3);
        QCOMPARE(looksLikeMp3(bytes), mp3);
    }
};

QTEST_GUILESS_MAIN(Mp3CheckTest)
#include "tst_mp3check.moc"
