#pragma once

#include "modules/ModuleLoadError.h"

#include <QString>

// What a module exports: one entry point with C linkage, named with its interface version,
// so that a module left over from another build is refused instead of called.
#define KELVARK_MODULE_ENTRY extern "C" Q_DECL_EXPORT

namespace kelvark::modules {

// The folder the program's modules are loaded from, by the installed layout: the module
// folder relative to the folder of the executable. A build-tree executable (one inside
// buildTree) uses the build tree's module folder instead. Never the current folder or a
// folder named by the environment. Empty when applicationFolder is empty.
QString moduleFolderFor(const QString &applicationFolder, const QString &buildTree, const QString &buildTreeModules,
    const QString &installedRelative);

// moduleFolderFor() of this executable and this build.
QString moduleFolder();

// Opens <moduleFolder()>/<fileName> once (it stays loaded for the life of the process) and
// returns its entry point. Thread-safe. Throws ModuleLoadError, logged, when the file is
// missing or no module of this build.
void *entryPoint(ModuleLoadError::Module module, const QString &fileName, const char *symbol);

template<typename Function>
Function *entryFunction(ModuleLoadError::Module module, const QString &fileName, const char *symbol)
{
    return reinterpret_cast<Function *>(entryPoint(module, fileName, symbol));
}

// Tests only: load modules from this folder instead ("" restores the rule).
void setModuleFolderForTests(const QString &folder);

} // namespace kelvark::modules
