#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace kelvark::test {

// The environment the real program runs in under the end-to-end tests: DeepSeek at the
// stand-in's address, a private runtime folder, no sound server (and none started on the
// program's behalf), and the display's own platform. Nothing when the folder cannot be made.
inline std::optional<QProcessEnvironment> programEnvironment(const QString &deepSeekUrl)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMERE_DEEPSEEK_BASE_URL"), deepSeekUrl);
    const QString runtime = QDir::tempPath() + QStringLiteral("/runtime");
    if (!QDir().mkpath(runtime))
        return std::nullopt;
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + runtime + QStringLiteral("/no-pulse"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

} // namespace kelvark::test
