/*
 * String helpers for installer paths and script values, plus thin wrappers that map shell-style
 * calls (special folders, opening a file, running and waiting) onto the platform layer. The folder
 * numbers and show states keep Windows-style callers unchanged.
 */
#include "installer/ZUtils.h"

#include <QCoreApplication>

#include "installer/platform/desktop_entries.h"
#include "installer/platform/process_runner.h"
#include "installer/platform/shell_open.h"

namespace zinst {

QString AppDir() { return IncludeTrailingSlash(QCoreApplication::applicationDirPath()); }

QString IncludeTrailingSlash(const QString& text) {
  return text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
}

QString ReplaceFirst(const QString& replacement, const QString& pattern, const QString& text) {
  // An empty pattern counts as not found, so the text comes back unchanged. That also ends
  // ReplaceAll's loop after its first pass.
  const qsizetype at = pattern.isEmpty() ? -1 : text.indexOf(pattern, 0, Qt::CaseSensitive);
  if (at < 0) return text;
  QString result = text;
  return result.replace(at, pattern.size(), replacement);
}

QString ReplaceAll(const QString& replacement, const QString& pattern, const QString& text) {
  // On Linux a directory name may hold the pattern itself ("<APPDIR>" is a
  // valid name); replacing again and again would then never end, so such a
  // replacement is made in one pass over the original occurrences.
  if (!pattern.isEmpty() && replacement.contains(pattern)) {
    QString result = text;
    return result.replace(pattern, replacement, Qt::CaseSensitive);
  }
  // Each pass searches again from the start, so an occurrence formed by a replacement and its
  // surroundings is replaced too. For example, "<<APPDIR>APPDIR>" with replacement "" gives
  // "<APPDIR>" and then "".
  QString current = text;
  for (;;) {
    QString next = ReplaceFirst(replacement, pattern, current);
    if (next == current) return current;
    current = std::move(next);
  }
}

QString GetSpecialFolder(int folder) {
  QString path;
  if (folder == kFolderDesktop) path = DesktopDirectory();
  if (folder == kFolderPrograms) path = ApplicationsDirectory();
  // Only the two known folder numbers resolve; any other number, or an unresolved directory, gives
  // "".
  return path.isEmpty() ? QString() : IncludeTrailingSlash(path);
}

void ShellOpen(const QString& file, const QString&, const QString&, int) { OpenWithDesktop(file); }

int ExecAndWait(const QString& program, const QStringList& arguments, int, int waitSlice,
                QString* error) {
  return RunAndWait(program, arguments, waitSlice, false, error);
}

void SplitString(QStringList& list, const QString& text, const QString& dividers) {
  list.clear();
  // An empty text gives no item. Any other text gives one more item than it has dividers, because
  // the last item is appended after the loop even when empty ("a|" gives "a" and "").
  if (text.isEmpty()) return;
  QString item;
  for (QChar c : text) {
    if (dividers.contains(c)) {
      list.append(item);
      item.clear();
    } else {
      item += c;
    }
  }
  list.append(item);
}

QString UpperAZ(const QString& text) {
  QString result = text;
  for (QChar& c : result) {
    // Only ASCII letters change; 'ż' and other non-ASCII letters stay as they are.
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
  }
  return result;
}

}  // namespace zinst
