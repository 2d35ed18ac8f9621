#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace kelvark::test {

// The environment the real program runs in under the end-to-end tests: DeepSeek at the
// stand-in's address, a private runtime folder, no sound server (and none started on the
// program's behalf), and the display's own platform. Nothing when the folder cannot be made.
inline std::optional<QProcessEnvironment> programEnvironment(const QString &deepSeekUrl)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMERE_DEEPSEEK_BASE_URL"), deepSeekUrl);
    // Short and under /tmp: the program's single-instance socket lives here, and a socket's
    // path may have at most 107 bytes, which a test folder deep in a clone can pass.
    static const QTemporaryDir shortFolder(QStringLiteral("/tmp/qe-run-XXXXXX"));
    if (!shortFolder.isValid())
        return std::nullopt;
    const QString runtime = shortFolder.path();
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + runtime + QStringLiteral("/no-pulse"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

} // namespace kelvark::test
