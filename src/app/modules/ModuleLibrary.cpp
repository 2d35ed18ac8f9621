#include "ModuleLibrary.h"

#include "support/DiagnosticLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>

#include <memory>
#include <mutex>

namespace kelvark::modules {

namespace {

std::mutex &loaderMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Guarded by loaderMutex(). Modules are never unloaded: their code may still be on a
// worker's stack, and their objects outlive the caller that asked for them.
QHash<QString, QLibrary *> &loadedModules()
{
    static QHash<QString, QLibrary *> modules;
    return modules;
}

QString &testFolder()
{
    static QString folder;
    return folder;
}

bool isInside(const QString &folder, const QString &tree)
{
    if (folder.isEmpty() || tree.isEmpty())
        return false;
    const QString canonicalTree = QDir::cleanPath(tree);
    return folder == canonicalTree || folder.startsWith(canonicalTree + u'/');
}

} // namespace

QString moduleFolderFor(const QString &applicationFolder, const QString &buildTree, const QString &buildTreeModules,
    const QString &installedRelative)
{
    if (applicationFolder.isEmpty() || !QDir::isAbsolutePath(applicationFolder))
        return {};
    const QString folder = QDir::cleanPath(applicationFolder);
    if (isInside(folder, buildTree) && QDir::isAbsolutePath(buildTreeModules))
        return QDir::cleanPath(buildTreeModules);
    if (QDir::isAbsolutePath(installedRelative))
        return QDir::cleanPath(installedRelative);
    return QDir::cleanPath(folder + u'/' + installedRelative);
}

QString moduleFolder()
{
    {
        const std::lock_guard lock(loaderMutex());
        if (!testFolder().isEmpty())
            return testFolder();
    }
    if (!QCoreApplication::instance())
        return {};
    // The executable's real folder (Qt reads /proc/self/exe), links resolved, so that a
    // link to the program elsewhere still finds the modules installed beside it.
    const QString applicationFolder = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QString buildTree = QFileInfo(QStringLiteral(KELVARK_BUILD_TREE)).canonicalFilePath();
    return moduleFolderFor(applicationFolder, buildTree, QStringLiteral(KELVARK_BUILD_TREE_MODULES),
        QStringLiteral(KELVARK_INSTALLED_MODULES));
}

void *entryPoint(ModuleLoadError::Module module, const QString &fileName, const char *symbol)
{
    const QString folder = moduleFolder();
    const auto fail = [&](const QString &detail) {
        diagnosticLog(QStringLiteral("module load_failed file=") + fileName + QStringLiteral(" error=") + detail);
        return ModuleLoadError(module, detail);
    };
    if (folder.isEmpty())
        throw fail(QStringLiteral("the program's folder is unknown"));
    const QString path = folder + u'/' + fileName;

    const std::lock_guard lock(loaderMutex());
    QLibrary *library = loadedModules().value(path);
    if (!library) {
        // Only the exact file: QLibrary would otherwise also try names of its own making.
        if (!QFileInfo(path).isFile())
            throw fail(QStringLiteral("no module at ") + path);
        auto opened = std::make_unique<QLibrary>(path);
        // Every symbol bound now: a module that does not fit this program fails here, not
        // midway through its first use.
        opened->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!opened->load())
            throw fail(opened->errorString());
        library = opened.release();
        loadedModules().insert(path, library);
    }
    QFunctionPointer function = library->resolve(symbol);
    if (!function)
        throw fail(path + QStringLiteral(" has no ") + QLatin1String(symbol));
    return reinterpret_cast<void *>(function);
}

void setModuleFolderForTests(const QString &folder)
{
    const std::lock_guard lock(loaderMutex());
    testFolder() = folder;
}

} // namespace kelvark::modules
