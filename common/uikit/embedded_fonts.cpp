/*
 * Registers fonts from the program's resources with Qt and takes them back when the object is
 * destroyed. The ids Qt hands out are kept for that purpose; the family names are only for callers
 * to look at.
 */
#include "common/uikit/embedded_fonts.h"

#include <QFontDatabase>

namespace fiscora::uikit {

EmbeddedFonts::EmbeddedFonts(const QStringList& resourceNames)
{
    for (const QString& name : resourceNames) {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + name);
        // A negative id means that Qt could not load the font; there is nothing to remove later.
        if (id < 0)
            continue;
        m_ids.append(id);
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            // Several files, such as bold and italic, can belong to one family.
            if (!m_families.contains(family))
                m_families.append(family);
        }
    }
}

EmbeddedFonts::~EmbeddedFonts()
{
    for (const int id : m_ids)
        QFontDatabase::removeApplicationFont(id);
}

QStringList programFontResources()
{
    return {QStringLiteral("RobotoCondensed_B"),
            QStringLiteral("RobotoCondensed_BI"),
            QStringLiteral("RobotoCondensed_I"),
            QStringLiteral("RobotoCondensed_R"),
            QStringLiteral("DejaVuSansMono_B"),
            QStringLiteral("DejaVuSansMono_R")};
}

QFont monospaceFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    // Qt silently substitutes another font for an unknown family, so the name is looked up in the
    // font list first.
    if (!QFontDatabase::families().contains(font.family()))
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return font;
}

} // namespace fiscora::uikit
