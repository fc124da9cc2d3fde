// Qt's own texts (file dialog, its questions, standard buttons) in the user's language.
#pragma once

#include <QLocale>
#include <QTranslator>

namespace quenlo::qt {

// Loads Qt's base translation for `locale` from Qt's translations folder into `translator`
// and installs it on the application. False when there is none for that language (the
// dialogs then stay in English).
bool installQtTranslations(QTranslator& translator, const QLocale& locale);

}  // namespace quenlo::qt
