#pragma once

#include <QDialog>
#include <QString>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// `TfrmAbout`: the client's version data and the software identity of the invoicing program.
class TfrmAbout : public QDialog
{
public:
    /// `fileVersion` replaces the version the build recorded when the program knows its own.
    explicit TfrmAbout(store::TdmMain& dm, QWidget* parent = nullptr, const QString& fileVersion = {});
};

} // namespace fiscora::client::ui
