#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QDialog>

#include "client/store/store_types.h"
#include "client/ui/dialog_parts.h"
#include "client/ui/settings_form.h"
#include "common/user_port.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTabWidget;

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

class AlertPage;

/// Where the settings dialog reaches outside the store. The defaults are the real ones; tests
/// point them elsewhere.
struct SettingsDialogEnvironment
{
    std::string productionUrl;
    std::string testUrl;
    std::filesystem::path programPath;    // what the autostart entry starts
    std::filesystem::path autostartEntry; // the autostart entry's file
    FolderChooser chooseFolder;

    static SettingsDialogEnvironment system();
};

/// `TfrmSettings`: technical users (tested against the authority when the dialog opens and when
/// one is saved), the web service, the drop folder, the environment, the transport and the
/// start-up options. Nothing reaches the store before "Rendben".
class TfrmSettings : public QDialog
{
public:
    TfrmSettings(store::TdmMain& dm,
                 UserPort& port,
                 SettingsDialogEnvironment environment = SettingsDialogEnvironment::system(),
                 QWidget* parent = nullptr);
    ~TfrmSettings() override;

    /// True from the window's first showing until the technical users have been tested, and while
    /// an entered user is being tested.
    bool testing() const { return m_testing || m_testPending; }

    bool editing() const { return m_editing; }

    void accept() override;
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildUsersPage(QWidget* page);
    void buildWebServerPage(QWidget* page);
    void buildOtherPage(QWidget* page);

    // FormShow, in its order; the user test runs once the window shows.
    void FormShow();
    void TestTechnicalUsers();
    void setTesting(bool testing);

    void btnOkClick();
    void btnNewClick();
    void btnEditClick();
    void btnDeleteClick();
    void btnUpdateClick();
    void btnUndoClick();
    void btnXMLPathClick();
    void btnRestoreDefaultClick();
    void tbServerTimeoutChange(int position);
    void pgcMainChanged(int index);

    void UpdateEditorButtons();
    void ClearUserEditor();
    /// The list entry of a tax number, or -1.
    int listedTaxNumber(const std::string& taxNumber) const;
    void EnableUserEditor(bool enabled);
    void paintXmlPath();
    bool testUser(const store::TechnicalUser& user);
    std::string selectedEnvironmentUrl() const;
    SettingsValues dialogValues() const;
    void refuse(const std::string& message, QWidget* field, QWidget* page);

    store::TdmMain& m_dm;
    UserPort& m_port;
    SettingsDialogEnvironment m_environment;
    std::vector<EnvironmentChoice> m_environments;
    store::TechnicalUserList m_users; // one record per list entry
    bool m_usersLoaded = true;        // false: the stored list could not be read whole
    bool m_editing = false;
    int m_editIndex = -1;
    int m_shownEnvironment = 0;
    bool m_testing = false;
    bool m_testPending = false;
    bool m_shown = false;
    bool m_closed = false;

    QTabWidget* pgcMain = nullptr;
    QWidget* tabUsers = nullptr;
    QWidget* tabWebServer = nullptr;
    QWidget* tabOther = nullptr;
    AlertPage* tabAlerts = nullptr;
    QListWidget* lstTAXNumbers = nullptr;
    QLabel* lblUserTest = nullptr;
    QPushButton* btnNew = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnDelete = nullptr;
    QGroupBox* grpEdit = nullptr;
    QLineEdit* dfTaxNumber = nullptr;
    QLineEdit* dfSupplierName = nullptr;
    QLineEdit* dfUsername = nullptr;
    QLineEdit* dfPassword = nullptr;
    QLineEdit* dfXMLKey = nullptr;
    QLineEdit* dfXMLPublicKey = nullptr;
    QPushButton* btnUpdate = nullptr;
    QPushButton* btnUndo = nullptr;
    QGroupBox* grpWebServer = nullptr;
    QLineEdit* dfWebServerPort = nullptr;
    QLineEdit* dfWebServerUser = nullptr;
    QLineEdit* dfWebServerPassword = nullptr;
    QLineEdit* dfXMLPath = nullptr;
    QPushButton* btnXMLPath = nullptr;
    QComboBox* cbbServerURI = nullptr;
    QComboBox* cbbCommunicationInterface = nullptr;
    QComboBox* cbbApiVersion = nullptr;
    QSlider* tbServerTimeout = nullptr;
    QLabel* lblServerTimeout = nullptr;
    QCheckBox* chkPopupMessage = nullptr;
    QCheckBox* chkStartWithSystem = nullptr;
    QCheckBox* chkStartMinimized = nullptr;
    QCheckBox* chkMarkWarning = nullptr;
    QPushButton* btnRestoreDefault = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace fiscora::client::ui
