#pragma once

class QCoreApplication;

namespace zinst {

// Loads Qt's own Polish translations (qtbase_pl, shipped by the Debian package
// qt6-translations-l10n) into app, so that the folder dialog, the context
// menus and Qt's other texts speak Polish like the installer, whatever the
// user's locale. The translator lives as long as app. Returns false when the
// translations are not installed; Qt's English texts show then.
bool InstallQtPolish(QCoreApplication& app);

}  // namespace zinst
