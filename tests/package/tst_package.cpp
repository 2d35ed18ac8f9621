#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <ctime>

namespace {

// The macro must expand to a string literal, since QStringLiteral builds the string at compile
// time.
const QString buildDir = QStringLiteral(KELVARK_BUILD_DIR);
const QString projectVersion = QStringLiteral(KELVARK_PROJECT_VERSION);
// Serves as package name, file base name, Exec line and window class alike, so the checks tie
// these together.
const QString programName = QStringLiteral("quillmere-english");
const QString appId = QStringLiteral("app.quillmere.english");
// Drives both the list of expected files and the rows of the icon test; a size added here must
// also be installed by the package.
const QList<int> iconSizes {16, 24, 32, 48, 64, 128, 256};

// The defaults describe a program that never started: not finished, exit code -1.
struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and error together
};

// Blocks until the program ends or the timeout, four minutes by default, has passed. A program
// that cannot be started is reported through the outcome, with the error text as its output, so
// the caller decides how to fail.
Outcome run(const QString &program, const QStringList &arguments, int timeoutMs = 240'000)
{
    QProcess process;
    // Callers get error messages in the same text they parse or print, so a warning on standard
    // error also counts as output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForStarted()) {
        outcome.output = program + QStringLiteral(": ") + process.errorString();
        return outcome;
    }
    outcome.finished = process.waitForFinished(timeoutMs);
    if (!outcome.finished)
        process.kill();
    // The exit code of a crashed program has no meaning, so -1 replaces it.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.output = QString::fromUtf8(process.readAll());
    return outcome;
}

// Both parts are needed: after a timeout the status is read without waiting for the kill to take
// effect, so the exit code alone does not show that the program was cut off.
bool succeeded(const Outcome &outcome)
{
    return outcome.finished && outcome.exitCode == 0;
}

QString describe(const QString &what, const Outcome &outcome)
{
    // The exit code is filled in before the output is appended, so a %1 in the program's own text
    // stays as it is.
    return what + QStringLiteral(" (exit %1):\n").arg(outcome.exitCode) + outcome.output;
}

// Paths are relative to the package root and have no leading slash, the form relativeFilePath()
// gives. Folders are not listed.
QStringList expectedFiles()
{
    QStringList files {
        QStringLiteral("usr/bin/quillmere-english"),
        QStringLiteral("usr/share/applications/quillmere-english.desktop"),
        QStringLiteral("usr/share/metainfo/app.quillmere.english.metainfo.xml"),
        QStringLiteral("usr/share/icons/hicolor/scalable/apps/quillmere-english.svg"),
        QStringLiteral("usr/share/man/man1/quillmere-english.1.gz"),
        QStringLiteral("usr/share/doc/quillmere-english/copyright"),
        QStringLiteral("usr/share/doc/quillmere-english/changelog.gz"),
    };
    // One argument fills both places of %1: size 16 gives the folder 16x16.
    for (int size : iconSizes)
        files.append(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/quillmere-english.png").arg(size));
    // The parts the program opens on first use, beside it in its library folder.
    for (const char *module : {"audio-playback.so", "system-voice.so", "text-recognition.so"})
        files.append(QStringLiteral("usr/" KELVARK_MODULE_INSTALL_DIR "/") + QLatin1String(module));
    return files;
}

// Package names of a Depends-like field, alternatives included, versions left out.
QSet<QString> packageNames(const QString &field)
{
    // A set, because a package may be named more than once, for instance with a lower and an upper
    // version bound.
    QSet<QString> names;
    static const QRegularExpression separators(QStringLiteral("[,|]"));
    for (const QString &entry : field.split(separators, Qt::SkipEmptyParts)) {
        // Cuts at the first space, then at the first colon: " libc6:amd64 (>= 2)" becomes
        // "libc6:amd64" and then "libc6".
        const QString name = entry.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
        if (!name.isEmpty())
            names.insert(name);
    }
    return names;
}

// The keys of one group of a desktop entry ("Desktop Entry", "Desktop Action lookup").
QHash<QString, QString> desktopGroup(const QString &text, const QString &group)
{
    QHash<QString, QString> keys;
    // Lines ahead of the first group header belong to no group and are dropped.
    bool inside = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            // The whole line must equal the header, so "Desktop Action lookup" does not also pick
            // up a group whose name merely starts like that.
            inside = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them. A translated key
        // keeps its brackets: "Name[zh_CN]=x" is stored under "Name[zh_CN]". A line without a key
        // is skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inside && equals > 0 && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

// A file that cannot be opened reads as an empty string, so callers notice it only through the
// keys or elements they then miss.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void containsExactlyItsFiles();
    void ownedByRootWithStandardModes();
    void iconIsRenderedAtEverySize_data();
    void iconIsRenderedAtEverySize();
    void controlField_data();
    void controlField();
    void dependsOn_data();
    void dependsOn();
    void recommends_data();
    void recommends();
    void importedQmlModuleIsADependency_data();
    void importedQmlModuleIsADependency();
    void needsNothingForBuilding();
    void desktopEntryIsValid();
    void desktopAction_data();
    void desktopAction();
    void metainfoIsValid();
    void metainfoMatchesTheProgram();
    void lintianFindsNoError();

private:
    // Takes a path without a leading slash, as the package lists it.
    QString fromRoot(const QString &path) const { return m_root + QLatin1Char('/') + path; }

    // Holds the built package and the unpacked tree, and removes both when the test object is
    // destroyed.
    QTemporaryDir m_work;
    // Full path of the built package; m_root below is the folder it is unpacked into.
    QString m_deb;
    QString m_root;
    // Control fields by name. A field of several lines keeps its line breaks and the space that
    // starts each further line.
    QHash<QString, QString> m_control;
    QStringList m_listing; // dpkg-deb --contents, one line per entry
};

// Builds and unpacks once for all tests. When a check in here fails, QtTest runs none of the
// others, so they may rely on the members being filled.
void TestPackage::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The programs started below inherit these variables. LANG keeps their messages untranslated
    // and in the UTF-8 that run() decodes, as long as no LC_ variable overrides it.
    qputenv("TZ", "UTC");
    tzset();
    qputenv("LANG", "C.UTF-8");
    QVERIFY(m_work.isValid());

    // A package of our own, made in our own folder (the build folder gets only the install
    // manifest that every install writes there).
    const QString out = m_work.filePath(QStringLiteral("out"));
    // The -B folder is new and lies in the temporary folder, so a package left from an earlier
    // build cannot be picked up by mistake.
    const Outcome cpack = run(QStringLiteral(KELVARK_CPACK),
        {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
            buildDir + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), out});
    QVERIFY2(succeeded(cpack), qPrintable(describe(QStringLiteral("cpack"), cpack)));
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Guards first() below, and fails if the build is ever split into several packages.
    QCOMPARE(debs.size(), 1);
    m_deb = out + QLatin1Char('/') + debs.first();
    // The file name carries the architecture of this machine: on amd64 with version 1.2.0 it must
    // be quillmere-english_1.2.0_amd64.deb. The trim removes the line break dpkg prints.
    const Outcome arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QVERIFY(succeeded(arch));
    QCOMPARE(debs.first(), QStringLiteral("%1_%2_%3.deb").arg(programName, projectVersion, arch.output.trimmed()));

    m_root = m_work.filePath(QStringLiteral("root"));
    const Outcome extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), m_deb, m_root});
    QVERIFY2(succeeded(extract), qPrintable(describe(QStringLiteral("dpkg-deb --extract"), extract)));
    // An ordinary user cannot unpack files as root's, so owners and modes are read from the
    // archive's listing, not from the unpacked tree.
    const Outcome contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_deb});
    QVERIFY2(succeeded(contents), qPrintable(describe(QStringLiteral("dpkg-deb --contents"), contents)));
    m_listing = contents.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // Without field names dpkg-deb prints the whole control file.
    const Outcome fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_deb});
    QVERIFY2(succeeded(fields), qPrintable(describe(QStringLiteral("dpkg-deb --field"), fields)));
    QString current;
    for (const QString &line : fields.output.split(QLatin1Char('\n'))) {
        // A line that starts with a space continues the field before it. The check on current
        // ignores such a line when no field has come yet.
        if (line.startsWith(QLatin1Char(' ')) && !current.isEmpty()) {
            m_control[current] += QLatin1Char('\n') + line;
        } else if (const qsizetype colon = line.indexOf(QLatin1Char(':')); colon > 0) {
            // Only the first colon separates, so the Homepage value keeps the one after https.
            current = line.left(colon);
            m_control.insert(current, line.mid(colon + 1).trimmed());
        }
    }
}

void TestPackage::containsExactlyItsFiles()
{
    QStringList found;
    // Hidden and system entries are included so that a stray dot file or a dangling link also
    // counts as unexpected. Empty folders go unnoticed.
    QDirIterator it(m_root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(m_root).relativeFilePath(it.next()));
    // The iterator promises no order, so both lists are sorted before they are compared.
    found.sort();
    QStringList expected = expectedFiles();
    expected.sort();
    // Equality works both ways: a missing file fails, and so does an extra one.
    QCOMPARE(found, expected);
    QVERIFY(QFileInfo(fromRoot(QStringLiteral("usr/bin/quillmere-english"))).isExecutable());
}

void TestPackage::ownedByRootWithStandardModes()
{
    // Captures type, mode, owner and path. An entry for the folder usr/bin yields "d",
    // "rwxr-xr-x", "root/root" and "usr/bin/"; the package root itself, listed as "./", yields an
    // empty path.
    static const QRegularExpression entry(QStringLiteral("^([-dl])([-rwxs]{9}) (\\S+)\\s.*\\./(\\S*)$"));
    for (const QString &line : std::as_const(m_listing)) {
        const QRegularExpressionMatch match = entry.match(line);
        // A line the pattern cannot read fails the test, so no entry escapes the checks below.
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QVERIFY2(match.captured(3) == QStringLiteral("root/root"), qPrintable(line));
        const QString path = match.captured(4);
        // Folders and everything under usr/bin must be 755, all else 644, the loadable modules
        // included. A setuid bit gets through the pattern but fails this comparison.
        const bool executable = match.captured(1) == QStringLiteral("d") || path.startsWith(QStringLiteral("usr/bin/"));
        QVERIFY2(match.captured(2) == (executable ? QStringLiteral("rwxr-xr-x") : QStringLiteral("rw-r--r--")),
            qPrintable(line));
    }
}

void TestPackage::iconIsRenderedAtEverySize_data()
{
    QTest::addColumn<int>("size");
    for (int size : iconSizes)
        QTest::addRow("%d px", size) << size;
}

void TestPackage::iconIsRenderedAtEverySize()
{
    QFETCH(int, size);
    const QImage icon(fromRoot(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/quillmere-english.png").arg(size)));
    // A file that is missing or cannot be decoded gives a null image.
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.size(), QSize(size, size));
    // Without an alpha channel every pixel reads as opaque, and the check of the middle would
    // prove nothing.
    QVERIFY(icon.hasAlphaChannel());
    // Drawn, not blank: the middle of the icon is opaque.
    QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
}

// The patterns are anchored at both ends, so they describe the whole value and not some part of
// it.
void TestPackage::controlField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("package") << QStringLiteral("Package") << QStringLiteral("^quillmere-english$");
    // Escaped because a dot in the version would otherwise match any character, and 1.2.0 would
    // accept 1x2.0.
    QTest::newRow("version") << QStringLiteral("Version")
                             << QLatin1Char('^') + QRegularExpression::escape(projectVersion) + QLatin1Char('$');
    QTest::newRow("section") << QStringLiteral("Section") << QStringLiteral("^education$");
    QTest::newRow("priority") << QStringLiteral("Priority") << QStringLiteral("^optional$");
    QTest::newRow("maintainer") << QStringLiteral("Maintainer")
                                << QStringLiteral("^[^<>]+ <[^<>@\\s]+@[^<>@\\s]+\\.[a-z]+>$");
    QTest::newRow("homepage") << QStringLiteral("Homepage") << QStringLiteral("^https://\\S+$");
    // A one-line summary, then at least three further lines, each starting with a space just as
    // initTestCase() joined them.
    QTest::newRow("description") << QStringLiteral("Description")
                                 << QStringLiteral("^vocabulary assistant [^\\n]+(\\n [^\\n]+){3,}$");
}

void TestPackage::controlField()
{
    QFETCH(QString, field);
    QFETCH(QString, pattern);
    // Tells a missing field apart from one with a wrong value.
    QVERIFY2(m_control.contains(field), qPrintable(field));
    const QString value = m_control.value(field);
    QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(), qPrintable(field + QStringLiteral(": ") + value));
}

void TestPackage::dependsOn_data()
{
    QTest::addColumn<QString>("package");
    // Found in the program's libraries by dpkg-shlibdeps.
    for (const char *library : {"libqt6core6", "libqt6gui6", "libqt6qml6", "libqt6quick6", "libqt6widgets6",
             "libqt6network6", "libqt6dbus6", "libqt6texttospeech6", "libqt6keychain1", "libtesseract5", "libmpg123-0",
             "libpulse0", "libflite1", "libatspi2.0-0", "libxcb1", "libc6"})
        QTest::newRow(library) << QString::fromLatin1(library);
    // Loaded by name at run time: no library entry shows them.
    for (const char *module :
        {"qt6-qpa-plugins", "qml6-module-qtqml", "qml6-module-qtqml-workerscript", "qml6-module-qtquick", "qml6-module-qtquick-controls",
            "qml6-module-qtquick-layouts", "qml6-module-qtquick-templates", "tesseract-ocr-eng", "fonts-noto-cjk"})
        QTest::newRow(module) << QString::fromLatin1(module);
}

void TestPackage::dependsOn()
{
    QFETCH(QString, package);
    const QString depends = m_control.value(QStringLiteral("Depends"));
    // Names are compared whole, version bounds are ignored, and either side of an alternative
    // counts.
    QVERIFY2(packageNames(depends).contains(package), qPrintable(depends));
}

void TestPackage::recommends_data()
{
    // What the program uses where the desktop has it, and does without elsewhere.
    QTest::addColumn<QString>("package");
    for (const char *package : {"qt6-speech-speechd-plugin", "at-spi2-core", "wl-clipboard"})
        QTest::newRow(package) << QString::fromLatin1(package);
}

void TestPackage::recommends()
{
    QFETCH(QString, package);
    const QString recommends = m_control.value(QStringLiteral("Recommends"));
    QVERIFY2(packageNames(recommends).contains(package), qPrintable(recommends));
    QVERIFY(!packageNames(m_control.value(QStringLiteral("Depends"))).contains(package));
}

void TestPackage::importedQmlModuleIsADependency_data()
{
    // Every module our QML imports, and what their qmldir files import or depend on, is
    // found through a qmldir file of some installed package; that package is a dependency.
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("qmldir");
    // From "import QtQuick.Controls as C" this takes QtQuick.Controls. Imports of folders or
    // script files begin with a quote and do not match.
    static const QRegularExpression importLine(
        QStringLiteral("^\\s*import\\s+([A-Za-z][\\w.]*)"), QRegularExpression::MultilineOption);
    // The same for qmldir files, where the word must open the line: "depends QtQuick" counts,
    // while a line that begins with "optional" does not.
    static const QRegularExpression qmldirLine(
        QStringLiteral("^(?:import|depends)\\s+([A-Za-z][\\w.]*)"), QRegularExpression::MultilineOption);
    // Modules still to be looked at. It starts with the imports of our sources and grows as their
    // qmldir files name more.
    QStringList pending;
    QDirIterator sources(QStringLiteral(KELVARK_SOURCE_DIR "/src"), {QStringLiteral("*.qml")}, QDir::Files,
        QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        const QString text = readText(sources.next());
        for (auto match = importLine.globalMatch(text); match.hasNext();)
            pending.append(match.next().captured(1));
    }
    // With a wrong source path there would be no modules, and the test would pass without checking
    // one.
    QVERIFY(!pending.isEmpty());
    const QString qmlFolder = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    // Keeps each module to one row and ends the walk when modules import each other.
    QSet<QString> seen;
    while (!pending.isEmpty()) {
        const QString module = pending.takeFirst();
        // Our own module is compiled into the program.
        if (module.startsWith(QStringLiteral("Kelvark")) || seen.contains(module))
            continue;
        seen.insert(module);
        // Dots become folders: QtQuick.Controls is looked up as QtQuick/Controls/qmldir below Qt's
        // QML folder. A copy is changed because replace() works in place.
        const QString qmldir = qmlFolder + QLatin1Char('/')
            + QString(module).replace(QLatin1Char('.'), QLatin1Char('/')) + QStringLiteral("/qmldir");
        // A failure here leaves the data slot at once, so modules still pending get no row.
        QVERIFY2(QFile::exists(qmldir), qPrintable(qmldir));
        QTest::newRow(qPrintable(module)) << module << qmldir;
        const QString text = readText(qmldir);
        for (auto match = qmldirLine.globalMatch(text); match.hasNext();)
            pending.append(match.next().captured(1));
    }
}

void TestPackage::importedQmlModuleIsADependency()
{
    QFETCH(QString, module);
    QFETCH(QString, qmldir);
    // Asks the package database of this machine, so the QML modules must have been installed as
    // packages.
    const Outcome owner = run(QStringLiteral("dpkg-query"), {QStringLiteral("--search"), qmldir});
    QVERIFY2(succeeded(owner), qPrintable(describe(QStringLiteral("dpkg-query --search"), owner)));
    // The answer has the form "qml6-module-qtquick:amd64: /path"; the part before the first colon
    // is the package, with or without an architecture.
    const QString package = owner.output.section(QLatin1Char(':'), 0, 0).trimmed();
    const QString depends = m_control.value(QStringLiteral("Depends"));
    // The package must be named in Depends itself; being pulled in through another dependency is
    // not enough.
    QVERIFY2(packageNames(depends).contains(package), qPrintable(module + QStringLiteral(" needs ") + package));
}

void TestPackage::needsNothingForBuilding()
{
    // The closing $ applies to every alternative. So "qt6-base-dev" and "gcc" are caught, while
    // "libgcc-s1" is not; only libcpp-httplib matches with any ending.
    static const QRegularExpression buildOnly(
        QStringLiteral("(-dev|-dev-tools|^cmake|^ninja-build|^g\\+\\+|^gcc|^pkg-config|^libcpp-httplib.*)$"));
    for (const QString &field : {QStringLiteral("Depends"), QStringLiteral("Recommends")}) {
        // An absent field reads as empty and gives no names, so a package without Recommends
        // passes.
        for (const QString &name : packageNames(m_control.value(field)))
            QVERIFY2(!buildOnly.match(name).hasMatch(), qPrintable(field + QStringLiteral(": ") + name));
    }
}

void TestPackage::desktopEntryIsValid()
{
    const QString path = fromRoot(QStringLiteral("usr/share/applications/quillmere-english.desktop"));
    const Outcome validate = run(QStringLiteral("desktop-file-validate"), {path});
    QVERIFY2(succeeded(validate) && validate.output.trimmed().isEmpty(),
        qPrintable(describe(QStringLiteral("desktop-file-validate"), validate)));

    const QHash<QString, QString> entry = desktopGroup(readText(path), QStringLiteral("Desktop Entry"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Quillmere English"));
    QVERIFY(entry.value(QStringLiteral("Name[zh_CN]")).contains(QStringLiteral("英语")));
    QCOMPARE(entry.value(QStringLiteral("Exec")), programName);
    // The window is matched to this entry by its class, which is the program's name.
    QCOMPARE(entry.value(QStringLiteral("StartupWMClass")), programName);
    const QString icon = entry.value(QStringLiteral("Icon"));
    QVERIFY(QFile::exists(fromRoot(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(icon))));
    QCOMPARE(entry.value(QStringLiteral("Actions")), QStringLiteral("lookup;library;review;settings;"));
}

void TestPackage::desktopAction_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("chineseName");
    QTest::addColumn<QString>("exec");
    QTest::newRow("lookup") << QStringLiteral("lookup") << QStringLiteral("查词")
                            << QStringLiteral("quillmere-english --lookup");
    QTest::newRow("library") << QStringLiteral("library") << QStringLiteral("生词本")
                             << QStringLiteral("quillmere-english --library");
    QTest::newRow("review") << QStringLiteral("review") << QStringLiteral("今日复习")
                            << QStringLiteral("quillmere-english --review");
    QTest::newRow("settings") << QStringLiteral("settings") << QStringLiteral("设置")
                              << QStringLiteral("quillmere-english --settings");
}

void TestPackage::desktopAction()
{
    QFETCH(QString, action);
    QFETCH(QString, chineseName);
    QFETCH(QString, exec);
    const QString text = readText(fromRoot(QStringLiteral("usr/share/applications/quillmere-english.desktop")));
    // A missing group gives an empty hash, and the comparisons below then fail on empty values.
    const QHash<QString, QString> group = desktopGroup(text, QStringLiteral("Desktop Action ") + action);
    QCOMPARE(group.value(QStringLiteral("Name[zh_CN]")), chineseName);
    QVERIFY(!group.value(QStringLiteral("Name")).isEmpty());
    QCOMPARE(group.value(QStringLiteral("Exec")), exec);
}

void TestPackage::metainfoIsValid()
{
    const QString path = fromRoot(QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(appId));
    // With --no-net the result does not depend on a connection; addresses in the file are not
    // fetched.
    const Outcome file = run(QStringLiteral("appstreamcli"),
        {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"), path});
    QVERIFY2(succeeded(file), qPrintable(describe(QStringLiteral("appstreamcli validate"), file)));
    // As installed: the launchable names a desktop entry that is there, the icons are found.
    const Outcome tree = run(QStringLiteral("appstreamcli"),
        {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"), m_root});
    QVERIFY2(succeeded(tree), qPrintable(describe(QStringLiteral("appstreamcli validate-tree"), tree)));
}

void TestPackage::metainfoMatchesTheProgram()
{
    QXmlStreamReader xml(readText(fromRoot(QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(appId))));
    QString id;
    QString launchable;
    QStringList releases;
    QStringList screenshots;
    // A parse error also ends this loop, which is why hasError() is checked before the collected
    // values.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A view into the reader's own data. Each branch reads on only after the comparison, and
        // the name is not used again afterwards.
        const auto name = xml.name();
        if (name == QLatin1String("release"))
            releases.append(xml.attributes().value(QStringLiteral("version")).toString());
        else if (name == QLatin1String("id"))
            id = xml.readElementText();
        else if (name == QLatin1String("launchable"))
            launchable = xml.readElementText();
        else if (name == QLatin1String("image"))
            screenshots.append(xml.readElementText());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(id, appId);
    QCOMPARE(launchable, programName + QStringLiteral(".desktop"));
    QVERIFY(!releases.isEmpty());
    // The release list must start with the version being built, so a new version needs its entry
    // at the top.
    QCOMPARE(releases.first(), projectVersion);
    // Every screenshot is a picture the repository has.
    QVERIFY(!screenshots.isEmpty());
    for (const QString &url : std::as_const(screenshots)) {
        QVERIFY2(url.startsWith(QStringLiteral("https://")), qPrintable(url));
        // The last part of the address, such as main.png. The address must place it in
        // docs/screenshots, and the file is then looked for in the source tree, not online.
        const QString name = url.section(QLatin1Char('/'), -1);
        QVERIFY2(url.endsWith(QStringLiteral("/docs/screenshots/") + name), qPrintable(url));
        QVERIFY2(QFile::exists(QStringLiteral(KELVARK_SOURCE_DIR "/docs/screenshots/") + name), qPrintable(url));
    }
}

void TestPackage::lintianFindsNoError()
{
    // Only error tags affect the exit code; a display limit of 0 prints every occurrence of a tag.
    const Outcome lintian = run(QStringLiteral("lintian"),
        {QStringLiteral("--fail-on"), QStringLiteral("error"), QStringLiteral("--display-info"),
            QStringLiteral("--tag-display-limit"), QStringLiteral("0"), m_deb});
    // The warnings and notes are worth reading, not failing over.
    if (!lintian.output.trimmed().isEmpty())
        qInfo().noquote() << "lintian:\n" << lintian.output.trimmed();
    QVERIFY2(succeeded(lintian), qPrintable(describe(QStringLiteral("lintian"), lintian)));
    // The tags are read as well, so an error line fails the test even when the exit code is 0.
    for (const QString &line : lintian.output.split(QLatin1Char('\n')))
        QVERIFY2(!line.startsWith(QStringLiteral("E: ")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
