/*
 * Loads Qt's own qtbase catalogue for Polish in Poland from Qt's translations directory and
 * installs it on the application.
 */
#include "installer/platform/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zinst {

bool InstallQtPolish(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::Polish, QLocale::Poland), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    // Deleted here so that a translator that failed to load or install does not stay on as a child
    // of app.
    delete translator;
    return false;
  }
  return true;
}

}  // namespace zinst
