#pragma once

#include <QDialog>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// `TfrmAbout`: the client's version data and the software identity of the invoicing program.
class TfrmAbout : public QDialog
{
public:
    explicit TfrmAbout(store::TdmMain& dm, QWidget* parent = nullptr);
};

} // namespace fiscora::client::ui
