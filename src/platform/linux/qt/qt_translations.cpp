#include "platform/linux/qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace norvex {

namespace {

// The installed translator is a child of the application by this name: a second window of the
// same application finds it there.
constexpr char kTranslatorName[] = "qtbase";

}  // namespace

bool InstallQtTranslations() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return false;
  if (application->findChild<QTranslator*>(QString::fromLatin1(kTranslatorName),
                                           Qt::FindDirectChildrenOnly) != nullptr) {
    return true;
  }
  const QLocale locale;  // the system's, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG
  if (locale.language() == QLocale::C || locale.language() == QLocale::English) return false;
  auto* translator = new QTranslator(application);
  translator->setObjectName(QString::fromLatin1(kTranslatorName));
  if (!translator->load(locale, QString::fromLatin1(kTranslatorName), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}

}  // namespace norvex
