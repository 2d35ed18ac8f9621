#pragma once

#include "desktop/ProgramRequest.h"

#include <QString>
#include <QStringList>

namespace kelvark {

// What the command line asks for: a request to run (this start's own or the running
// program's), or text to print and leave with.
struct ProgramCommand {
    enum class Kind {
        Run,
        Help, // print `text` on standard output, exit status 0
        Version, // the same
        Invalid, // print `text` on standard error, exit status 2
    };

    Kind kind = Kind::Run;
    ProgramRequest request = ProgramRequest::Start;
    QString text;

    int exitStatus() const { return kind == Kind::Invalid ? 2 : 0; }
};

// The command of `arguments` (the program's name first, as in argv). The program's name and
// version in the help and version texts are the application's.
ProgramCommand parseProgramCommand(const QStringList &arguments);

// Whether an argument is one of the options the GUI toolkit takes for itself (-platform,
// -display, -style...); those are only known once the application object has taken them out.
bool namesToolkitOption(const QStringList &arguments);

} // namespace kelvark
