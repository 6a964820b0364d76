/*
 * Tries the built-in translation first, then Qt's own folder, and installs whichever loads.
 */
#include "common/uikit/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace fiscora::uikit {

bool installHungarianQtTexts(QCoreApplication& application)
{
    auto* translator = new QTranslator(&application); // the application owns it
    const bool loaded =
        translator->load(QStringLiteral(":/translations/qtbase_hu.qm"))
        || translator->load(QStringLiteral("qtbase_hu"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (!loaded || !QCoreApplication::installTranslator(translator)) {
        // Deleted at once; otherwise the unused translator would stay with its parent until the
        // application ends.
        delete translator;
        return false;
    }
    return true;
}

} // namespace fiscora::uikit
