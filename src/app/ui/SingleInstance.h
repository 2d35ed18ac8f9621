#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace kelvark {

// One running program per user session: a later start asks the running one to show its
// startup window and then ends. The socket lives in the user's private runtime folder.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QString name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The per-user socket name used by the program.
    static QString defaultName();

    // True when another instance answered and was asked to show itself.
    bool activateRunning();
    // Becomes the running instance; false when the socket cannot be made.
    bool listen();

signals:
    void activationRequested();

private:
    QString m_name;
    QLocalServer *m_server = nullptr;
};

} // namespace kelvark
