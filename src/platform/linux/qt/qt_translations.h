#pragma once

namespace norvex {

// Installs Qt's own translations (qtbase_*.qm in Qt's translations folder) for the languages of
// the user's locale into the application, once, so that the standard buttons of the message
// boxes speak the user's language. A QApplication must exist. Returns whether a translation is
// installed; for an English or C locale none is looked for.
bool InstallQtTranslations();

}  // namespace norvex
