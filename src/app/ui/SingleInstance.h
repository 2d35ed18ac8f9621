#pragma once

#include "desktop/ProgramRequest.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace kelvark {

// One running program per user: a later start hands its request (the startup window, a
// lookup, a window of its own) to the running one and ends once it has answered. The socket lives in a folder only this
// user can enter, and both ends check that the other runs as the same user; anything else (no answer, another user, no
// private folder) lets the new start run on its own.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Activation {
        Shown, // the running program answered: this start ends
        NoneRunning, // nothing listens
        NoAnswer, // something listens but did not answer as our program does
        OtherUser, // the listener runs as another user
        Unavailable, // no private folder for the socket
    };

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket in privateFolder(); empty when there is none.
    static QString defaultName();
    // XDG_RUNTIME_DIR when it is this user's own private folder, else the folder
    // "quillmere-english-<uid>" in the temporary folder, made 0700 and checked to be this
    // user's own (a folder someone else made there is refused). Empty when neither will do.
    static QString privateFolder();
    // The same rule for the given folders (empty = not set).
    static QString privateFolderFor(const QString &runtimeFolder, const QString &temporaryFolder);

    Activation activateRunning(ProgramRequest request = ProgramRequest::Start);
    // Why this start did not hand over to a running program, for the log; empty for
    // Shown and NoneRunning.
    static QString describe(Activation activation);
    // Becomes the running instance; false when the socket cannot be made.
    bool listen();

Q_SIGNALS:
    void requested(kelvark::ProgramRequest request);

private:
    void serve(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, QByteArray> m_received;
};

} // namespace kelvark
