#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "common/user_port.h"

class QCheckBox;
class QComboBox;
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
};

/// `TfrmEditDatabase`: one database of the list, for adding and editing alike. The texts are
/// taken as typed.
class TfrmEditDatabase : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmEditDatabase(QWidget* parent = nullptr);

    void setFields(const DatabaseFields& fields);
    DatabaseFields fields() const;

private:
    QLineEdit* m_dfServer;
    QLineEdit* m_dfDatabase;
    QLineEdit* m_dfUsername;
    QLineEdit* m_dfPassword;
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
