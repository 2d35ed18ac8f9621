#pragma once

#include <QString>

namespace kelvark {

// Appends "<UTC date time> +0000 <message>\n" to kelvark.log in the temporary folder.
// Never fails and never reports: a log that cannot be written is simply not written.
// Callable from any thread; each line is one write at the end of the file.
void diagnosticLog(const QString &message);

// Where the lines go (fixed for the life of the process on first use); empty when there is
// no temporary folder to put them in (then nothing is logged).
QString diagnosticLogPath();
// The log's path in the given temporary folder, or empty when it is not one.
QString diagnosticLogPathIn(const QString &temporaryFolder);

} // namespace kelvark
