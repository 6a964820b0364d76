#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

namespace fiscora::uikit {

/// The fonts built into the programs, registered for this process only while the object lives.
/// Each name is a resource under ":/fonts/"; a font that is missing or fails to load is skipped.
class EmbeddedFonts
{
public:
    explicit EmbeddedFonts(const QStringList& resourceNames);
    ~EmbeddedFonts();
    EmbeddedFonts(const EmbeddedFonts&) = delete;
    EmbeddedFonts& operator=(const EmbeddedFonts&) = delete;

    /// The families that were registered, without repeats.
    QStringList families() const { return m_families; }

private:
    QList<int> m_ids;
    QStringList m_families;
};

/// The fonts of both programs: "Roboto Condensed" for the windows, "DejaVu Sans Mono" for
/// documents and fixed-width lists.
QStringList programFontResources();

/// The font of documents and fixed-width lists: the built-in "DejaVu Sans Mono", else the
/// system's fixed-width font.
QFont monospaceFont();

} // namespace fiscora::uikit
