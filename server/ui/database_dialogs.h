#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "common/user_port.h"
#include "server/registry/vat_cases.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace fiscora::server::registry {
class ServerConfig;
}

namespace fiscora::server::exporter {
class TdmMain;
}

namespace fiscora::server::ui {

/// The fields of one database as the edit dialog shows them.
struct DatabaseFields
{
    std::string server;
    std::string path;
    std::string userName;
    std::string password;
    /// How the invoice data of version 3.0 reports the VAT keys M, EM and AHK of the database.
    registry::VatCaseTable vatCases;
};

/// `TfrmEditDatabase`: one database of the list, for adding and editing alike. The connection
/// texts are taken as typed. Below them, one row per VAT key (M, EM, AHK) with its case code
/// (`cbbVatCaseM`, ...) and reason (`dfVatReasonM`, ...): choosing another code brings that
/// code's standard reason unless a reason of one's own was typed; "Rendben" stays disabled while
/// a reason cannot go into the invoice data, and `lblVatCaseProblem` says why.
class TfrmEditDatabase : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmEditDatabase(QWidget* parent = nullptr);

    void setFields(const DatabaseFields& fields);
    DatabaseFields fields() const;

private:
    // The controls of one VAT key, in the order of registry::vatCaseKeys().
    struct VatCaseRow
    {
        std::string key;
        QComboBox* code;
        QLineEdit* reason;
        std::string shownCode; // the code whose standard reason the field may still hold
    };

    QGroupBox* makeVatCaseGroup();
    void setVatCases(const registry::VatCaseTable& cases);
    void vatCodeChanged(VatCaseRow& row);
    void checkVatReasons();

    QLineEdit* m_dfServer;
    QLineEdit* m_dfDatabase;
    QLineEdit* m_dfUsername;
    QLineEdit* m_dfPassword;
    std::vector<VatCaseRow> m_vatCaseRows;
    QLabel* m_lblVatCaseProblem = nullptr;
    QPushButton* m_btnOk = nullptr;
};

/// `TfrmCadastraImport`: the company databases of a Cadastra registry, to be checked for import.
/// The registry paths typed earlier are read from and written back to the settings file.
class TfrmCadastraImport : public QDialog
{
    Q_OBJECT

public:
    TfrmCadastraImport(registry::ServerConfig& config,
                       exporter::TdmMain& dm,
                       UserPort& userPort,
                       QWidget* parent = nullptr);

    /// The trimmed registry path, user name and password, and the checked items.
    std::string registryPath() const;
    std::string userName() const;
    std::string password() const;
    std::vector<std::string> checkedItems() const;

    /// `btnLoadCadastraClick`.
    void loadCompanies();

    void done(int result) override;

private:
    void rememberPath();

    registry::ServerConfig& m_config;
    exporter::TdmMain& m_dm;
    UserPort& m_userPort;
    QComboBox* m_cbbCadastraPath;
    QLineEdit* m_dfUsername;
    QLineEdit* m_dfPassword;
    QListWidget* m_lstDatabases;
};

/// A white header strip with a title, as the program's windows open.
QWidget* makeHeader(const QString& title, QWidget* parent);

/// The empty white strip, 55 pixels high, that every header of the program is drawn on (the
/// dialogs' above and the main window's).
QWidget* makeWhiteHeaderPanel(QWidget* parent);

} // namespace fiscora::server::ui
