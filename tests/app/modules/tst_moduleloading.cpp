// The parts of the program opened on first use: where they are looked for, that nothing
// maps their libraries before, and that a missing or foreign module is a typed error.
#include "capture/TextRecognizer.h"
#include "capture/ocr/TextRecognitionModule.h"
#include "modules/ModuleLibrary.h"
#include "settings/AppSettings.h"
#include "speech/AudioFilePlayer.h"
#include "speech/AudioPlayback.h"
#include "speech/SpeechPlayer.h"
#include "speech/SystemVoice.h"
#include "support/DiagnosticLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <ctime>

using namespace kelvark;

namespace {

// The parent test passes this and main compares against it, so both sides of the child run share
// one spelling.
const QString childArgument = QStringLiteral("--load-modules");

// What modules::entryPoint needs to open one module, kept together so that the tests and the child
// run load modules the same way.
struct ModuleRow {
    ModuleLoadError::Module module;
    QString fileName;
    const char *symbol;
};

// The order is a contract: data rows below pick a module by index (0 text recognition, 1 audio
// playback, 2 system voice) and pair it with its libraries or error text. Reordering means
// changing those rows too.
QList<ModuleRow> allModules()
{
    return {
        {ModuleLoadError::Module::TextRecognition, textrecognitionmodule::fileName, textrecognitionmodule::entrySymbol},
        {ModuleLoadError::Module::AudioPlayback, audioplaybackmodule::fileName, audioplaybackmodule::entrySymbol},
        {ModuleLoadError::Module::SystemVoice, systemvoicemodule::fileName, systemvoicemodule::entrySymbol}};
}

QByteArray mappedFiles()
{
    // Read afresh on each call, since the kernel's list of mapped files grows as modules load. If
    // it cannot be opened the result is empty, which satisfies the check before loading but fails
    // the one after it.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// As an installed program: every module from the folder the rule gives, or the first error.
int loadModulesAsChild()
{
    for (const ModuleRow &row : allModules()) {
        try {
            modules::entryPoint(row.module, row.fileName, row.symbol);
        } catch (const ModuleLoadError &error) {
            // Goes to standard output because the parent test searches the child's output for the
            // folder that was tried.
            std::printf("%s\n", qPrintable(error.detail()));
            return 1;
        }
    }
    // The success line names the folder as well, so the parent can make the same check in both
    // outcomes.
    std::printf("loaded from %s\n", qPrintable(modules::moduleFolder()));
    return 0;
}

} // namespace

class ModuleLoadingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A changed TZ reaches the C library's time functions reliably only after tzset, so the
        // two calls belong together.
        qputenv("TZ", "UTC");
        tzset();
        // Sends the writable standard locations to test folders instead of the user's own.
        QStandardPaths::setTestModeEnabled(true);
    }

    void folderRule_data()
    {
        QTest::addColumn<QString>("applicationFolder");
        QTest::addColumn<QString>("buildTree");
        QTest::addColumn<QString>("installedRelative");
        QTest::addColumn<QString>("folder");
        const QString debian = QStringLiteral("../lib/x86_64-linux-gnu/quillmere-english");
        // Outside the build tree the relative path is applied to the program's folder: /usr/bin
        // plus ../lib/x86_64-linux-gnu/quillmere-english gives
        // /usr/lib/x86_64-linux-gnu/quillmere-english.
        QTest::newRow("installed in /usr")
            << u"/usr/bin"_qs << u"/build/qe"_qs << debian << u"/usr/lib/x86_64-linux-gnu/quillmere-english"_qs;
        QTest::newRow("installed under another prefix")
            << u"/opt/qe/bin"_qs << u"/build/qe"_qs << u"../lib/quillmere-english"_qs
            << u"/opt/qe/lib/quillmere-english"_qs;
        // The expected value has no dots left: /usr/local/bin/../bin is /usr/local/bin, and its
        // ../lib is /usr/local/lib.
        QTest::newRow("program folder given with dots")
            << u"/usr/local/bin/../bin"_qs << u"/build/qe"_qs << u"../lib/quillmere-english"_qs
            << u"/usr/local/lib/quillmere-english"_qs;
        // Inside the build tree the installed relative path is ignored, however deep the program
        // lies, and the build's own library folder is the answer.
        QTest::newRow("built, in a folder of the build tree")
            << u"/build/qe/src/app/ui"_qs << u"/build/qe"_qs << debian << u"/build/qe/lib/quillmere-english"_qs;
        QTest::newRow("built, at the top of the build tree")
            << u"/build/qe"_qs << u"/build/qe"_qs << debian << u"/build/qe/lib/quillmere-english"_qs;
        // A name that merely begins like the build tree is no part of it.
        QTest::newRow("beside the build tree, same name start")
            << u"/build/qe-old/bin"_qs << u"/build/qe"_qs << debian
            << u"/build/qe-old/lib/x86_64-linux-gnu/quillmere-english"_qs;
        // Where this build's tree does not exist (a user's machine) its path is empty.
        QTest::newRow("build tree absent")
            << u"/build/qe/bin"_qs << QString() << debian << u"/build/qe/lib/x86_64-linux-gnu/quillmere-english"_qs;
        // Never resolved against the current folder.
        QTest::newRow("relative program folder") << u"bin"_qs << u"/build/qe"_qs << debian << QString();
        QTest::newRow("unknown program folder") << QString() << u"/build/qe"_qs << debian << QString();
    }
    void folderRule()
    {
        QFETCH(QString, applicationFolder);
        QFETCH(QString, buildTree);
        QFETCH(QString, installedRelative);
        QFETCH(QString, folder);
        // An absent build tree must leave the build's module folder empty too; appending to an
        // empty string would give the absolute path /lib/quillmere-english.
        QCOMPARE(modules::moduleFolderFor(applicationFolder, buildTree,
                     buildTree.isEmpty() ? QString() : buildTree + u"/lib/quillmere-english"_qs, installedRelative),
            folder);
    }

    // Runs first: once a module is open, its libraries stay mapped.
    void librariesAreMappedOnlyOnFirstUse_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArrayList>("libraries");
        // The leading slash ties each name to the start of a file name in the mapped path, and the
        // missing version suffix lets it match a name such as libmpg123.so.0.
        QTest::newRow("text recognition") << 0 << QByteArrayList {"/libtesseract.so", "/liblept.so"};
        QTest::newRow("audio playback") << 1 << QByteArrayList {"/libmpg123.so", "/libpulse.so"};
        QTest::newRow("system voice") << 2 << QByteArrayList {"/libQt6TextToSpeech.so", "/libflite.so"};
    }
    void librariesAreMappedOnlyOnFirstUse()
    {
        QFETCH(int, index);
        QFETCH(QByteArrayList, libraries);
        const ModuleRow row = allModules().at(index);
        // Must hold for each row after the earlier rows have loaded their modules, so one module
        // pulling in a later one's libraries fails here. Qt Test runs slots in declaration order;
        // a test that loads modules must stay below this one.
        for (const QByteArray &library : libraries)
            QVERIFY2(!mappedFiles().contains(library), library.constData());
        QVERIFY(modules::entryPoint(row.module, row.fileName, row.symbol));
        for (const QByteArray &library : libraries)
            QVERIFY2(mappedFiles().contains(library), library.constData());
        // Opened once: the second time finds the same module.
        QCOMPARE(modules::entryPoint(row.module, row.fileName, row.symbol),
            modules::entryPoint(row.module, row.fileName, row.symbol));
    }

    void brokenModuleIsATypedError_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("text");
        // Five kinds of damage for three modules give fifteen rows. The texts differ per module,
        // so an error reported for the wrong one is noticed.
        for (const QString &damage :
            {u"missing"_qs, u"not a shared object"_qs, u"another module's file"_qs, u"a folder"_qs, u"empty"_qs}) {
            QTest::addRow("text recognition, %s", qPrintable(damage)) << 0 << damage << u"文字识别组件无法加载"_qs;
            QTest::addRow("audio playback, %s", qPrintable(damage)) << 1 << damage << u"音频播放组件无法加载"_qs;
            QTest::addRow("system voice, %s", qPrintable(damage)) << 2 << damage << u"系统语音组件无法加载"_qs;
        }
    }
    void brokenModuleIsATypedError()
    {
        QFETCH(int, index);
        QFETCH(QString, damage);
        QFETCH(QString, text);
        const ModuleRow row = allModules().at(index);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(row.fileName);
        // The "missing" row has no branch here: the folder simply stays empty.
        if (damage == u"not a shared object") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The literal is split because a hex escape takes every hex digit that follows;
            // joined, the E of ELF would become part of the escape.
            file.write("\x7f"
                       "ELF but not really, only some bytes that look like the start of one");
        } else if (damage == u"another module's file") {
            // Loads, but has another module's entry point only.
            const ModuleRow other = allModules().at((index + 1) % allModules().size());
            // The index wraps, so system voice (2) gets the file of text recognition (0) under its
            // own name. The real folder is asked for before the override below is set.
            QVERIFY(QFile::copy(modules::moduleFolder() + u'/' + other.fileName, path));
        } else if (damage == u"a folder") {
            // A directory stands where the file should be, so the path exists but cannot be opened
            // as a library.
            QVERIFY(QDir().mkpath(path));
        } else if (damage == u"empty") {
            QFile file(path);
            // Opening for writing is enough to create a file of zero bytes.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        modules::setModuleFolderForTests(folder.path());
        // The guard also runs when a failed check returns early, so later tests do not inherit the
        // override. Declared after the temporary folder, it is destroyed first, and the override
        // ends before the folder is deleted.
        const auto restore = qScopeGuard([] { modules::setModuleFolderForTests(QString()); });
        try {
            modules::entryPoint(row.module, row.fileName, row.symbol);
            QFAIL("loaded");
        } catch (const ModuleLoadError &error) {
            QCOMPARE(error.module(), row.module);
            QVERIFY2(error.errorDescription().startsWith(text), qPrintable(error.errorDescription()));
            QVERIFY(!error.detail().isEmpty());
            // Names the file in the log, and the user's text never carries the path.
            QVERIFY(!error.errorDescription().contains(folder.path()));
        }
        // The entry has to be readable in the file by the time the error has been caught.
        QFile log(diagnosticLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains(("module load_failed file=" + row.fileName).toUtf8()));
    }

    // What uses a module reports its failure the way it reports its other failures.
    void usersOfAMissingModuleKeepWorking()
    {
        QTemporaryDir empty;
        modules::setModuleFolderForTests(empty.path());
        const auto restore = qScopeGuard([] { modules::setModuleFolderForTests(QString()); });

        // Creating the recognizer must succeed without its module; the error is due only at
        // recognize.
        const std::unique_ptr<TextRecognizer> recognizer = createPlatformTextRecognizer();
        QImage image(40, 20, QImage::Format_RGB32);
        // A new QImage has uninitialized pixels.
        image.fill(Qt::white);
        QVERIFY_THROWS_EXCEPTION(ModuleLoadError, recognizer->recognize(image));

        AudioFilePlayer player;
        QSignalSpy failed(&player, &AudioFilePlayer::failed);
        player.play(QStringLiteral(SPEECH_FIXTURES "/tone.mp3"));
        // The wait counts only emissions that come after it starts, so the failure has to arrive
        // through the event loop, not from within play.
        QVERIFY(failed.wait(5000));
        QVERIFY2(failed.first().first().toString().startsWith(u"音频播放组件无法加载"_qs),
            qPrintable(failed.first().first().toString()));
        QCOMPARE(player.state(), AudioFilePlayer::State::Stopped);

        QNetworkAccessManager network;
        QTemporaryDir cache;
        AppSettings settings;
        // Declared last so that it is destroyed before the network manager, settings and cache
        // folder it was given.
        SpeechPlayer speech(&network, &settings, cache.path());
        QCOMPARE(speech.systemVoiceEngine(), QString());
        QVERIFY(speech.availableVoiceOptions().isEmpty());
        QCOMPARE(speech.selectedVoiceIdentifier(), QString());
        // No key and no cached file: the system voice would speak, and there is none.
        speech.speak(QStringLiteral("concurrent"));
        // Polls while events are processed; what is required is that the task ends and does not
        // hang.
        QTRY_VERIFY(speech.generationTask().isFinished());
    }

    // The same rule, run by a copy of this test placed as an installed program would be:
    // cmake --install into a fresh prefix finds the modules; a prefix without them fails,
    // even when the current folder, the build tree's folder, holds all of them.
    void installedProgramFindsItsModules_data()
    {
        QTest::addColumn<bool>("withModules");
        QTest::newRow("installed") << true;
        QTest::newRow("modules removed") << false;
    }
    void installedProgramFindsItsModules()
    {
        QFETCH(bool, withModules);
        // Outside the build tree, whose programs take the build's modules.
        const QString buildTree = QFileInfo(QStringLiteral(KELVARK_BUILD_FOLDER)).canonicalFilePath();
        QString parent;
        for (const QString &candidate : {QDir::tempPath(), u"/tmp"_qs, u"/var/tmp"_qs}) {
            const QString canonical = QFileInfo(candidate).canonicalFilePath();
            // A path that does not exist has an empty canonical form and is skipped. Links are
            // resolved on both sides, and the added slash keeps a sibling such as /build/qe-old
            // from counting as inside /build/qe.
            if (!canonical.isEmpty() && canonical != buildTree && !canonical.startsWith(buildTree + u'/')) {
                parent = canonical;
                break;
            }
        }
        if (parent.isEmpty())
            QSKIP("no temporary folder outside the build tree");
        QTemporaryDir prefix(parent + u"/tst_moduleloading-XXXXXX"_qs);
        QVERIFY(prefix.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(CMAKE_COMMAND),
            {u"--install"_qs, QStringLiteral(KELVARK_BUILD_FOLDER), u"--prefix"_qs, prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
        const QString installedFolder = prefix.filePath(QStringLiteral(KELVARK_MODULE_INSTALL_DIR));
        // Checked before the removal in both rows, so the "modules removed" row cannot pass merely
        // because the install left the files out.
        for (const ModuleRow &row : allModules())
            QVERIFY2(QFileInfo(installedFolder + u'/' + row.fileName).isFile(), qPrintable(row.fileName));
        if (!withModules)
            QVERIFY(QDir(installedFolder).removeRecursively());

        QVERIFY(QDir().mkpath(prefix.filePath(u"bin"_qs)));
        const QString program = prefix.filePath(u"bin/module-loading-child"_qs);
        // The copy lies in bin under the prefix, the place from which the relative module path is
        // meant to lead to the installed folder.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setWorkingDirectory(modules::moduleFolder());
        child.start(program, {childArgument});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray output = child.readAll();
        // Comes before the exit code, which means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // The codes are those of loadModulesAsChild: 0 when all modules opened, 1 at the first
        // error.
        QVERIFY2(child.exitCode() == (withModules ? 0 : 1), output.constData());
        // Found, or missed, in the installed folder and nowhere else.
        QVERIFY2(output.contains(QDir::cleanPath(installedFolder).toUtf8()), output.constData());
    }
};

int main(int argc, char *argv[])
{
    // The child run returns before any test is started, so the copy does not install and launch
    // further copies. Other arguments go on to Qt Test.
    if (argc == 2 && QString::fromLocal8Bit(argv[1]) == childArgument) {
        QCoreApplication app(argc, argv);
        return loadModulesAsChild();
    }
    QCoreApplication app(argc, argv);
    ModuleLoadingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_moduleloading.moc"
