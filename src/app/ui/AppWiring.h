#pragma once

#include <QObject>

#include <memory>

namespace kelvark {

class Application;
class LibraryLoading;

// Builds the application state and the services behind it (selection reader, speech,
// sync) and binds them to the windows' view models. Nothing when the program was built
// without them; the windows then still open and take typed text. libraryLoading: the reading
// of the library, started as early as possible (null: the state starts it).
std::unique_ptr<QObject> wireApplicationState(
    Application &application, std::shared_ptr<LibraryLoading> libraryLoading = nullptr);

} // namespace kelvark
