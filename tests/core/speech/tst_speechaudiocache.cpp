/*
 * Checks how spoken text becomes a cached MP3 file and what happens when that fails. A
 * configuration turns text and voice settings into a key text and then a 64-digit hexadecimal
 * identifier, which the cache uses as the file name. A store checks the bytes, writes the file and
 * announces it through the notifications object; a lookup checks the file again before it returns
 * the path. The failure tests expect an exception, no announcement, no temporary file and no new
 * audio under the final name. Tests that touch files work in temporary folders of their own.
 */
#include "speech/ElevenLabsSpeechConfiguration.h"
#include "speech/SpeechAudioCache.h"
#include "speech/SpeechAudioError.h"
#include "speech/SpeechAudioNotifications.h"
#include "support/Error.h"
#include "support/Mp3Fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <functional>

#include <csignal>
#include <sys/resource.h>

using namespace kelvark;

using Mutation = std::function<void(ElevenLabsSpeechConfiguration &)>;
// QTest can carry the function as a column of test data once its type is declared, and the macro
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Mutation)

namespace {

// A file that cannot be opened reads as empty, the same as a file of 0 bytes, so compare the
// result with content that is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Aborts the whole run when the file cannot be written, so that a broken setup is not taken for a
// result of the cache.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Writes of this process beyond the size fail with EFBIG (SIGXFSZ ignored), as on a full
// disk, until the guard goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // The signal is ignored before the limit drops, because its default action ends the
        // process at the first write beyond the limit.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise
        // the soft one again without special rights.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undoes the constructor in reverse order: the limit is lifted before the old handler returns,
    // so no write can meet the low limit with the default action in place.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the limit a second time, possibly while another guard is in force.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved {};
    void (*m_handler)(int) = nullptr;
};

// Temporary files whose names start with a dot are listed only with QDir::Hidden. A folder that
// does not exist gives an empty list, so the check also holds when a store failed before creating
// it.
QStringList leftovers(const QString &directory)
{
    return QDir(directory).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

} // namespace

// The notifications object outlives the single test functions, so a test attaches its own
// QSignalSpy right before the step whose announcements it counts.
class SpeechAudioCacheTest : public QObject
{
    Q_OBJECT
    SpeechAudioNotifications m_notifications;

private Q_SLOTS:
    // Test mode moves the standard locations away from the user's real folders, so nothing
    // resolved through QStandardPaths touches their data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Pins the key text and identifier to literal values. A change in field order, number format
    // or hashing gives files other names, and audio cached earlier would no longer be found.
    void keyOfTheDocumentedExample()
    {
        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        QCOMPARE(standard.cacheKeyText(QStringLiteral("hello")),
            QByteArray("v1|hello|hpp4J3VqNfWAUOO0d1Us|eleven_flash_v2_5|0.750|0.600|0.750|1|0.000|mp3_44100_128|en"));
        QCOMPARE(standard.cacheIdentifier(QStringLiteral("hello")),
            QStringLiteral("86f6f8d727f23fc144e95ceb736fcb5ad344492982c9746461e46b61c6dcd7fc"));
    }

    void keyFollowsTextAndSettings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<bool>("sameAsHello");
        // For the rows in which only the text differs from the reference.
        const Mutation none = [](ElevenLabsSpeechConfiguration &) {};
        QTest::newRow("leading blanks") << u"  hello"_qs << none << true;
        QTest::newRow("trailing line break") << u"hello\n"_qs << none << true;
        // U+3000 is the full-width blank of Chinese and Japanese text; trimming has to cover
        // Unicode white space, not just ASCII.
        QTest::newRow("ideographic space") << u"\u3000hello\t"_qs << none << true;
        QTest::newRow("capital") << u"Hello"_qs << none << false;
        QTest::newRow("inner space") << u"hel lo"_qs << none << false;
        // The name is not part of the key, so renaming a voice keeps its cached audio. The voice
        // id further down does change the key.
        QTest::newRow("voice name") << u"hello"_qs
                                    << Mutation([](auto &c) { c.voiceName = QStringLiteral("Someone else"); }) << true;
        // Speed enters the key with three decimals: 0.7504 is written 0.750 like the standard
        // 0.75, while 0.751 in the next row stays distinct.
        QTest::newRow("speed rounds to same") << u"hello"_qs << Mutation([](auto &c) { c.speed = 0.7504; }) << true;
        QTest::newRow("speed rounds apart") << u"hello"_qs << Mutation([](auto &c) { c.speed = 0.751; }) << false;
        QTest::newRow("speaker boost") << u"hello"_qs << Mutation([](auto &c) { c.useSpeakerBoost = false; }) << false;
        QTest::newRow("voice id") << u"hello"_qs << Mutation([](auto &c) { c.voiceID = QStringLiteral("x"); }) << false;
        QTest::newRow("output format") << u"hello"_qs
                                       << Mutation([](auto &c) { c.outputFormat = QStringLiteral("mp3_22050_32"); })
                                       << false;
        QTest::newRow("language") << u"hello"_qs << Mutation([](auto &c) { c.languageCode = QStringLiteral("de"); })
                                  << false;
    }

    void keyFollowsTextAndSettings()
    {
        QFETCH(QString, text);
        QFETCH(Mutation, mutate);
        QFETCH(bool, sameAsHello);
        ElevenLabsSpeechConfiguration configuration = ElevenLabsSpeechConfiguration::standard();
        // Changes a copy, so the reference key below still comes from the untouched standard
        // settings.
        mutate(configuration);
        const QString hello = ElevenLabsSpeechConfiguration::standard().cacheIdentifier(QStringLiteral("hello"));
        const QString key = configuration.cacheIdentifier(text);
        // Whatever the settings, the identifier must be acceptable as a file name, or
        // filePathForKey would throw for it.
        QVERIFY(isValidSpeechCacheKey(key));
        QCOMPARE(key == hello, sameAsHello);
    }

    void numbersInTheKeyTextAreFixedWithThreeDecimals_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("standard speed") << 0.75 << QByteArray("0.750");
        QTest::newRow("rounds down below the half") << 0.7504 << QByteArray("0.750");
        QTest::newRow("rounds up above the half") << 0.7506 << QByteArray("0.751");
        // Exact binary halves go to the even digit, as "%.3f" does.
        QTest::newRow("exact half to even, down") << 0.5625 << QByteArray("0.562");
        // 0.1875 lies exactly between 0.187 and 0.188, and the even last digit wins. 0.5625 above
        // goes down to 0.562 by the same rule.
        QTest::newRow("exact half to even, up") << 0.1875 << QByteArray("0.188");
        QTest::newRow("exact half above one") << 1.0625 << QByteArray("1.062");
        // 0.0005 is stored a little above the half.
        QTest::newRow("nearest double above the half") << 0.0005 << QByteArray("0.001");
        // The sign reaches the key text, so -0.0 and 0.0 lead to different keys although they
        // compare equal.
        QTest::newRow("negative zero keeps its sign") << -0.0 << QByteArray("-0.000");
        QTest::newRow("tiny negative") << -0.0001 << QByteArray("-0.000");
        QTest::newRow("whole number") << 2.0 << QByteArray("2.000");
    }

    // Puts one value into all four numeric settings, which shows that they share one format and
    // pins the position of each in the key text.
    void numbersInTheKeyTextAreFixedWithThreeDecimals()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, written);
        ElevenLabsSpeechConfiguration configuration = ElevenLabsSpeechConfiguration::standard();
        configuration.speed = value;
        configuration.stability = value;
        configuration.similarityBoost = value;
        configuration.style = value;
        // Splitting at the bars works because "hello" contains none; a text such as "a|b" would
        // add a twelfth field and shift the numbers.
        const QList<QByteArray> fields = configuration.cacheKeyText(u"hello"_qs).split('|');
        QCOMPARE(fields.size(), 11);
        QCOMPARE(fields.at(4), written); // speed
        QCOMPARE(fields.at(5), written); // stability
        QCOMPARE(fields.at(6), written); // similarity boost
        QCOMPARE(fields.at(8), written); // style
    }

    // The bar after the text in the expected prefix shows that the text ends there unchanged, with
    // its inner blank kept and its Chinese characters in UTF-8.
    void keyTextKeepsSeparatorsInTheText()
    {
        // A bar in the text is not escaped: the key text holds it as it stands.
        QVERIFY(ElevenLabsSpeechConfiguration::standard()
                    .cacheKeyText(u"a|b 中文"_qs)
                    .startsWith(u"v1|a|b 中文|"_qs.toUtf8()));
    }

    void onlyLowercaseHexNamesAFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::newRow("real key") << ElevenLabsSpeechConfiguration::standard().cacheIdentifier(u"x"_qs) << true;
        QTest::newRow("upper case") << ElevenLabsSpeechConfiguration::standard().cacheIdentifier(u"x"_qs).toUpper()
                                    << false;
        // One digit below and one above the required 64, both made of valid hexadecimal digits, so
        // length alone decides.
        QTest::newRow("63 digits") << QString(63, u'a') << false;
        QTest::newRow("65 digits") << QString(65, u'a') << false;
        // Three characters of path plus 61 digits make exactly 64, so the length fits and only the
        // check of the characters can refuse it.
        QTest::newRow("path") << (u"../"_qs + QString(61, u'a')) << false;
        QTest::newRow("empty") << QString() << false;
    }

    void onlyLowercaseHexNamesAFile()
    {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        QCOMPARE(isValidSpeechCacheKey(key), valid);
        // The folder need not exist, since filePathForKey only puts the path together. An invalid
        // key throws instead of giving a path that could lead out of the folder.
        SpeechAudioCache cache(u"/nonexistent"_qs, &m_notifications);
        if (valid)
            QCOMPARE(cache.filePathForKey(key), u"/nonexistent/"_qs + key + u".mp3"_qs);
        else
            QVERIFY_THROWS_EXCEPTION(SystemError, cache.filePathForKey(key));
    }

    void storeCreatesFolderMarksItAndAnnounces()
    {
        QTemporaryDir root;
        const QString directory = root.filePath(u"Kelvark/PronunciationAudio"_qs);
        SpeechAudioCache cache(directory, &m_notifications);
        // Constructing a cache creates nothing on disk; the folders appear with the first store.
        QVERIFY(!QFileInfo::exists(root.filePath(u"Kelvark"_qs)));
        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        // A missing folder is an ordinary miss for a lookup, not an error.
        QVERIFY(!cache.cachedFileURL(u"hello"_qs, standard));

        QSignalSpy stored(&m_notifications, &SpeechAudioNotifications::audioStored);
        // The text is stored with blanks around it and looked up without them below; both trim to
        // "hello" and share one key.
        const QString path = cache.store(test::mp3Audio("first"), u" hello "_qs, standard);
        QCOMPARE(path, directory + u"/86f6f8d727f23fc144e95ceb736fcb5ad344492982c9746461e46b61c6dcd7fc.mp3"_qs);
        QCOMPARE(readAll(path), test::mp3Audio("first"));
        // Only the user may read what was looked up.
        using std::filesystem::perms;
        QCOMPARE(std::filesystem::status(path.toStdString()).permissions(), perms::owner_read | perms::owner_write);
        // The folder is closed to others as well, so that not even the file names can be listed.
        QCOMPARE(std::filesystem::status(directory.toStdString()).permissions(), perms::owner_all);
        QCOMPARE(cache.cachedFileURL(u"hello"_qs, standard), std::optional<QString>(path));
        // This signature line is the public convention by which backup tools recognise a cache
        // folder and can skip it.
        QVERIFY(readAll(directory + u"/CACHEDIR.TAG"_qs).startsWith("Signature: 8a477f597d28d172789f06886806bc55"));
        QCOMPARE(stored.size(), 1);
        // The signal carries the key rather than the text, so a listener has to derive the
        // identifier itself to match it.
        QCOMPARE(stored.at(0).at(0).toString(), standard.cacheIdentifier(u"hello"_qs));
        QCOMPARE(m_notifications.objectName(), u"KelvarkSpeechAudioDidStore"_qs);

        // The same text again replaces the file and announces again.
        QCOMPARE(cache.store(test::mp3Audio("second"), u"hello"_qs, standard), path);
        QCOMPARE(readAll(path), test::mp3Audio("second"));
        QCOMPARE(stored.size(), 2);
        QVERIFY(leftovers(directory).isEmpty());
    }

    void onlyWholeMp3AudioIsStored_data()
    {
        QTest::addColumn<QByteArray>("reply");
        const QByteArray audio = test::mp3Audio("hello", 4);
        QTest::newRow("HTML page with status 200")
            << QByteArray("<!DOCTYPE html><html><head><title>Service unavailable</title></head></html>");
        QTest::newRow("JSON error") << QByteArray(R"({"detail":{"status":"quota_exceeded","message":"no credits"}})");
        QTest::newRow("no bytes") << QByteArray();
        QTest::newRow("tag without frames") << test::id3v2Tag("hello");
        // Of four frames, three and another 100 bytes are taken off the end, which leaves the tag
        // and a first frame that is 100 bytes short.
        QTest::newRow("cut inside the first frame") << audio.left(audio.size() - 3 * test::mp3FrameBytes - 100);
        // A single missing byte is enough to make the last frame incomplete.
        QTest::newRow("cut inside the last frame") << audio.left(audio.size() - 1);
    }

    // Refused bytes raise SpeechAudioError with the case NotAudio, apart from the SystemError used
    // for failures of the file system. The message is pinned too, as its wording is part of what
    // is expected.
    void onlyWholeMp3AudioIsStored()
    {
        QFETCH(QByteArray, reply);
        QTemporaryDir root;
        const QString directory = root.filePath(u"audio"_qs);
        SpeechAudioCache cache(directory, &m_notifications);
        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        QSignalSpy stored(&m_notifications, &SpeechAudioNotifications::audioStored);
        try {
            cache.store(reply, u"hello"_qs, standard);
            QFAIL("store succeeded");
        } catch (const SpeechAudioError &error) {
            QCOMPARE(error.errorCase(), SpeechAudioError::Case::NotAudio);
            QCOMPARE(error.errorDescription(), u"ElevenLabs 返回的内容不是 MP3 音频，没有保存。"_qs);
        }
        QCOMPARE(stored.size(), 0);
        QVERIFY(!cache.cachedFileURL(u"hello"_qs, standard));
        QVERIFY(!QFileInfo::exists(cache.filePathForKey(standard.cacheIdentifier(u"hello"_qs))));
        QVERIFY(leftovers(directory).isEmpty());
    }

    // With 0 bytes of room the first write already fails; with 1000 the audio can be begun but not
    // finished. The last row repeats that with a complete older file under the same key.
    void aFullDiskStoresNothing_data()
    {
        QTest::addColumn<bool>("cachedBefore");
        QTest::addColumn<int>("roomBytes");
        QTest::newRow("nothing cached before") << false << 0;
        QTest::newRow("room for part of the audio") << false << 1000;
        QTest::newRow("older audio stays") << true << 1000;
    }

    void aFullDiskStoresNothing()
    {
        QFETCH(bool, cachedBefore);
        QFETCH(int, roomBytes);
        QTemporaryDir root;
        const QString directory = root.filePath(u"audio"_qs);
        SpeechAudioCache cache(directory, &m_notifications);
        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        const QByteArray older = test::mp3Audio("older");
        if (cachedBefore)
            cache.store(older, u"hello"_qs, standard);
        // Without an earlier store the folder does not exist yet. Creating it here leaves writing
        // the files as the step that fails.
        QVERIFY(QDir().mkpath(directory));
        // Attached after the older audio was stored, so that announcement is not counted.
        QSignalSpy stored(&m_notifications, &SpeechAudioNotifications::audioStored);
        const QByteArray audio = test::mp3Audio("newer", 8);
        // If the audio fitted into the limit, the store would succeed and the test would prove
        // nothing.
        QVERIFY(audio.size() > roomBytes);
        {
            // The limit holds for the whole process, so the block ends it right after the store,
            // before anything else has to write.
            const FileSizeLimit full {rlim_t(roomBytes)};
            QVERIFY_THROWS_EXCEPTION(SystemError, cache.store(audio, u"hello"_qs, standard));
        }
        QCOMPARE(stored.size(), 0);
        QVERIFY(leftovers(directory).isEmpty());
        const auto found = cache.cachedFileURL(u"hello"_qs, standard);
        // A failed replacement must leave the older audio in place, and without older audio the
        // lookup must find nothing.
        QCOMPARE(found.has_value(), cachedBefore);
        if (found)
            QCOMPARE(readAll(*found), older);
        // With room again the same store goes through.
        QCOMPARE(readAll(cache.store(audio, u"hello"_qs, standard)), audio);
    }

    void aCachedFileThatIsNoAudioIsNotCached_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("cached");
        const QByteArray audio = test::mp3Audio("hello");
        QTest::newRow("whole audio") << audio << true;
        QTest::newRow("0-byte file") << QByteArray() << false;
        QTest::newRow("HTML page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << false;
        QTest::newRow("cut short") << audio.left(audio.size() - 200) << false;
    }

    void aCachedFileThatIsNoAudioIsNotCached()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, cached);
        QTemporaryDir root;
        // Uses the temporary folder itself as the cache folder. It exists already, so a file can
        // be put under a cache name without a store.
        SpeechAudioCache cache(root.path(), &m_notifications);
        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        const QString path = cache.filePathForKey(standard.cacheIdentifier(u"hello"_qs));
        // Written past the cache, because store would refuse these contents. This stands for a
        // file damaged after it was stored.
        writeFile(path, content);
        QCOMPARE(cache.cachedFileURL(u"hello"_qs, standard), cached ? std::optional<QString>(path) : std::nullopt);
        // What is not audio goes, so that the next speech asks for the audio again.
        QCOMPARE(QFileInfo::exists(path), cached);
    }

    void aLinkUnderTheCacheNameIsNotFollowed()
    {
        QTemporaryDir root;
        const QString elsewhere = root.filePath(u"elsewhere.mp3"_qs);
        // The target is whole audio, so a miss in the lookup can only come from the link and not
        // from the content.
        writeFile(elsewhere, test::mp3Audio("someone else's"));
        const QString directory = root.filePath(u"audio"_qs);
        QVERIFY(QDir().mkpath(directory));
        SpeechAudioCache cache(directory, &m_notifications);
        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        const QString path = cache.filePathForKey(standard.cacheIdentifier(u"hello"_qs));
        QVERIFY(QFile::link(elsewhere, path));
        QVERIFY(!cache.cachedFileURL(u"hello"_qs, standard));
        // The lookup removes the link itself, while the file it points to must keep its content.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readAll(elsewhere), test::mp3Audio("someone else's"));
    }

    // A file may be removed only if it lies in the cache folder and its name is a valid key. Each
    // of the first two files breaks one of these conditions, must survive, and makes the call
    // return false.
    void onlyTheCachesOwnDamagedFilesAreRemoved()
    {
        QTemporaryDir root;
        const QString directory = root.filePath(u"audio"_qs);
        SpeechAudioCache cache(directory, &m_notifications);
        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        const QString path = cache.store(test::mp3Audio("hello"), u"hello"_qs, standard);
        // A valid cache file name, but one folder above the cache.
        const QString outside = root.filePath(standard.cacheIdentifier(u"hello"_qs) + u".mp3"_qs);
        writeFile(outside, "x");
        // In the cache folder, but "notes" is not a key.
        const QString other = directory + u"/notes.mp3"_qs;
        writeFile(other, "x");
        QVERIFY(!cache.removeDamaged(outside));
        QVERIFY(!cache.removeDamaged(other));
        QVERIFY(QFileInfo::exists(outside) && QFileInfo::exists(other));
        // The detour through ".." leads back to the cache folder, so paths are compared after they
        // are resolved. The file holds whole audio and still goes: location and name decide, and
        // judging the damage is up to the caller.
        QVERIFY(cache.removeDamaged(directory + u"/../audio/"_qs + QFileInfo(path).fileName()));
        QVERIFY(!cache.cachedFileURL(u"hello"_qs, standard));
    }

    void failedStoreLeavesNothingUnderTheFinalName_data()
    {
        QTest::addColumn<QString>("blocker");
        // A file where the folder should be: the folder cannot be created (root included).
        QTest::newRow("folder is a file") << u"folder-file"_qs;
        // Something that cannot be replaced sits under the final name.
        QTest::newRow("final name is a folder") << u"final-folder"_qs;
    }

    void failedStoreLeavesNothingUnderTheFinalName()
    {
        QFETCH(QString, blocker);
        QTemporaryDir root;
        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        QString directory = root.filePath(u"audio"_qs);
        if (blocker == u"folder-file"_qs) {
            QFile file(directory);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            // The cache folder would lie beneath a plain file, so creating it must fail.
            directory += u"/inner"_qs;
        } else {
            const QString finalPath = directory + u"/"_qs + standard.cacheIdentifier(u"hello"_qs) + u".mp3"_qs;
            // The folder under the final name is not empty, so a rename cannot replace it with the
            // finished file.
            QVERIFY(QDir().mkpath(finalPath + u"/occupied"_qs));
        }
        SpeechAudioCache cache(directory, &m_notifications);
        QSignalSpy stored(&m_notifications, &SpeechAudioNotifications::audioStored);
        try {
            cache.store(test::mp3Audio("audio"), u"hello"_qs, standard);
            QFAIL("store succeeded");
        } catch (const SystemError &error) {
            // The bytes are valid audio, so the error has to come from the file system and not
            // from the check of the content.
            QCOMPARE(error.domain(), SystemError::Domain::File);
            QVERIFY(!error.errorDescription().isEmpty());
        }
        QCOMPARE(stored.size(), 0);
        const auto found = cache.cachedFileURL(u"hello"_qs, standard);
        // If the lookup returns a path at all, it may only be the folder that was put there as the
        // blocker, not a file left by the failed store.
        QVERIFY(!found || QFileInfo(*found).isDir());
        // In the case with the plain file the cache folder does not exist, so there is nothing to
        // list.
        if (QFileInfo(directory).isDir())
            QVERIFY(leftovers(directory).isEmpty());
    }

    // Without a folder a store throws, since the audio would be lost unnoticed, while a lookup
    // simply misses and removeAll has to return without an exception.
    void noFolderNoCache()
    {
        SpeechAudioCache cache {QString()};
        QVERIFY_THROWS_EXCEPTION(
            SystemError, cache.store(test::mp3Audio("audio"), u"hello"_qs, ElevenLabsSpeechConfiguration::standard()));
        QVERIFY(!cache.cachedFileURL(u"hello"_qs, ElevenLabsSpeechConfiguration::standard()));
        cache.removeAll();
    }

    void removeAllThenStoreAgain()
    {
        QTemporaryDir root;
        const QString directory = root.filePath(u"a/b"_qs);
        SpeechAudioCache cache(directory, &m_notifications);
        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        cache.removeAll(); // nothing there yet: no error
        cache.store(test::mp3Audio("one"), u"one"_qs, standard);
        cache.store(test::mp3Audio("two"), u"two"_qs, standard);
        cache.removeAll();
        // The cache folder itself goes, not just the files in it, so the next store has to create
        // it again.
        QVERIFY(!QFileInfo::exists(directory));
        QVERIFY(!cache.cachedFileURL(u"one"_qs, standard));
        // Stores different bytes under the text "one" from before, so audio that survived
        // removeAll could not pass for the new file.
        const QString path = cache.store(test::mp3Audio("three"), u"one"_qs, standard);
        QCOMPARE(readAll(path), test::mp3Audio("three"));
        QVERIFY(QFileInfo::exists(root.filePath(u"a"_qs)));
    }
};

// Runs with a QCoreApplication and so needs no display. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SpeechAudioCacheTest)
#include "tst_speechaudiocache.moc"
