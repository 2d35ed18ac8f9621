#pragma once

#include <QObject>

#include <memory>

namespace kelvark {

class Application;

// Builds the application state and the services behind it (selection reader, speech,
// sync) and binds them to the windows' view models. Nothing when the program was built
// without them; the windows then still open and take typed text.
std::unique_ptr<QObject> wireApplicationState(Application &application);

} // namespace kelvark
