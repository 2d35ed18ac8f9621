#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kelvark {

// Generic secrets in the desktop keyring (Secret Service through QtKeychain), one item per
// service and account. Keys are never written anywhere else.

// The program's keyring service and its accounts: the DeepSeek key, and under the service
// followed by ".elevenlabs" the ElevenLabs key.
inline const QString defaultKeychainService = QStringLiteral("app.quillmere.english");
inline const QString deepSeekKeychainAccount = QStringLiteral("deepseek-api-key");
inline const QString elevenLabsKeychainAccount = QStringLiteral("elevenlabs-api-key");
inline QString elevenLabsKeychainService(const QString &service)
{
    return service + QStringLiteral(".elevenlabs");
}

// How long a read waits for the keyring before it counts as unreadable (a keyring that
// shows an unlock prompt nobody answers must not hold up the start).
inline constexpr std::chrono::milliseconds keychainReadLimit {5000};

// The stored text, or empty text when there is none or it cannot be read (or the keyring
// has not answered within keychainReadLimit). Never fails. The caller's thread goes on
// meanwhile: nothing waits in a nested event loop.
QCoro::Task<QString> readKeychainValueAsync(QString service, QString account);

// Stores the trimmed value (an empty one is ignored: it never deletes a stored key). Throws
// KeychainOperationError.
QCoro::Task<> saveKeychainValue(QString value, QString service, QString account);

} // namespace kelvark
