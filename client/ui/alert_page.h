#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "client/alert/alert_settings.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace fiscora {
class UserPort;
}

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// The settings dialog's page "Értesítések": the alert settings (e-mail, webhook, which events,
/// the intervals) and the button that sends a test alert with the values on the page. A thin
/// layer over client/alert.
class AlertPage : public QWidget
{
public:
    AlertPage(store::TdmMain& dm, UserPort& port, QWidget* parent);

    /// Fills the fields from the store.
    void load();

    /// Why the values cannot be stored (with the field focused), or nullopt.
    std::optional<std::string> problem();

    /// Stores the values (checked by `problem` first).
    void save();

    /// `btnAlertTestClick`: sends a test alert with the page's values and shows the outcome.
    void btnAlertTestClick();

    QLineEdit* dfAlertMailTo = nullptr;
    QLineEdit* dfAlertMailFrom = nullptr;
    QLineEdit* dfAlertSmtpServer = nullptr;
    QLineEdit* dfAlertSmtpPort = nullptr;
    QComboBox* cbbAlertSmtpSecurity = nullptr;
    QLineEdit* dfAlertSmtpUser = nullptr;
    QLineEdit* dfAlertSmtpPassword = nullptr;
    QLineEdit* dfAlertWebhookUrl = nullptr;
    QLineEdit* dfAlertWebhookSecret = nullptr;
    QLineEdit* dfAlertEvents = nullptr;
    QLineEdit* dfAlertQuietMinutes = nullptr;
    QLineEdit* dfAlertNotReadyMinutes = nullptr;
    QLineEdit* dfAlertWaitingMinutes = nullptr;
    QLineEdit* dfAlertDigestHour = nullptr;
    QPushButton* btnAlertTest = nullptr;

private:
    alert::AlertForm formValues() const;

    store::TdmMain& m_dm;
    UserPort& m_port;
};

} // namespace fiscora::client::ui
