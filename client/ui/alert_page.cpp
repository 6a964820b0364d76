/*
 * Builds the form for the alert settings and carries its values between the widgets and an
 * alert::AlertForm. load fills the widgets from the store; formValues reads them back and is the
 * one source for checking, saving and testing, so a test alert uses what is typed at that moment,
 * stored or not. Nothing is parsed here: a port or an interval travels as typed, and
 * alertSettingsFromForm turns the form into settings. The constructor leaves the text fields
 * empty, so load has to run before the user edits or saves, or save would hand over blanks.
 */
#include "client/ui/alert_page.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/alert/alert_service.h"
#include "client/alert/alert_settings.h"
#include "client/store/tdm_main.h"
#include "client/ui/dialog_parts.h"
#include "common/user_port.h"

namespace fiscora::client::ui {
namespace {

// Creates one text field, owned by `parent` through Qt's object tree. The object name repeats the
// member's name, so the widget can be found with findChild. `secret` masks the display only.
QLineEdit* field(QWidget* parent, const char* name, bool secret = false)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

// Creates the widgets first and adds them to the form afterwards; the order of the addRow calls,
// not that of creation, decides the rows the user sees.
AlertPage::AlertPage(store::TdmMain& dm, UserPort& port, QWidget* parent)
    : QWidget(parent)
    , m_dm(dm)
    , m_port(port)
{
    setObjectName("tabAlerts");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    dfAlertMailTo = field(this, "dfAlertMailTo");
    // A placeholder is display only: text() of an untouched field stays empty, so these sample
    // addresses never reach formValues.
    dfAlertMailTo->setPlaceholderText(QStringLiteral("konyveles@example.hu, vezeto@example.hu"));
    dfAlertMailFrom = field(this, "dfAlertMailFrom");
    dfAlertSmtpServer = field(this, "dfAlertSmtpServer");
    dfAlertSmtpPort = field(this, "dfAlertSmtpPort");
    cbbAlertSmtpSecurity = new QComboBox(this);
    cbbAlertSmtpSecurity->setObjectName("cbbAlertSmtpSecurity");
    // The order and the texts of the two items both matter: load selects by position (0 STARTTLS,
    // 1 TLS), while formValues hands on the text of the item. A new or moved item needs a change
    // in load too.
    cbbAlertSmtpSecurity->addItem(QStringLiteral("STARTTLS"));
    cbbAlertSmtpSecurity->addItem(QStringLiteral("TLS"));
    dfAlertSmtpUser = field(this, "dfAlertSmtpUser");
    dfAlertSmtpPassword = field(this, "dfAlertSmtpPassword", true);
    dfAlertWebhookUrl = field(this, "dfAlertWebhookUrl");
    dfAlertWebhookUrl->setPlaceholderText(QStringLiteral("https://"));
    dfAlertWebhookSecret = field(this, "dfAlertWebhookSecret", true);
    dfAlertEvents = field(this, "dfAlertEvents");
    dfAlertEvents->setPlaceholderText(QStringLiteral("üres: mind"));
    dfAlertQuietMinutes = field(this, "dfAlertQuietMinutes");
    dfAlertNotReadyMinutes = field(this, "dfAlertNotReadyMinutes");
    dfAlertWaitingMinutes = field(this, "dfAlertWaitingMinutes");
    dfAlertDigestHour = field(this, "dfAlertDigestHour");
    form->addRow(QStringLiteral("Címzettek:"), dfAlertMailTo);
    form->addRow(QStringLiteral("Feladó:"), dfAlertMailFrom);
    form->addRow(QStringLiteral("SMTP szerver:"), dfAlertSmtpServer);
    form->addRow(QStringLiteral("Port:"), dfAlertSmtpPort);
    form->addRow(QStringLiteral("Titkosítás:"), cbbAlertSmtpSecurity);
    form->addRow(QStringLiteral("Felhasználó:"), dfAlertSmtpUser);
    form->addRow(QStringLiteral("Jelszó:"), dfAlertSmtpPassword);
    form->addRow(QStringLiteral("Webhook címe:"), dfAlertWebhookUrl);
    form->addRow(QStringLiteral("Webhook titok:"), dfAlertWebhookSecret);
    form->addRow(QStringLiteral("Értesítések fajtái:"), dfAlertEvents);
    form->addRow(QStringLiteral("Csendes időszak (perc):"), dfAlertQuietMinutes);
    form->addRow(QStringLiteral("Nem kész ennyi ideje (perc):"), dfAlertNotReadyMinutes);
    form->addRow(QStringLiteral("Várakozó számla (perc):"), dfAlertWaitingMinutes);
    form->addRow(QStringLiteral("Napi összesítő (óra, -1: nincs):"), dfAlertDigestHour);
    // The form layout was created without a parent; adding it here gives it to the page's layout,
    // which then owns it.
    layout->addLayout(form);
    btnAlertTest = new QPushButton(QStringLiteral("Próba értesítő küldése"), this);
    btnAlertTest->setObjectName("btnAlertTest");
    layout->addWidget(btnAlertTest, 0, Qt::AlignLeft);
    layout->addStretch(1);
    connect(btnAlertTest, &QPushButton::clicked, this, [this] { btnAlertTestClick(); });
}

void AlertPage::load()
{
    const alert::AlertForm form = alert::loadAlertForm(m_dm);
    dfAlertMailTo->setText(qtText(form.mailTo));
    dfAlertMailFrom->setText(qtText(form.mailFrom));
    dfAlertSmtpServer->setText(qtText(form.smtpServer));
    dfAlertSmtpPort->setText(qtText(form.smtpPort));
    // Exactly "TLS" selects item 1. Another value, an empty one or "tls" included, shows as
    // STARTTLS, and the next save hands that over instead of what was stored.
    cbbAlertSmtpSecurity->setCurrentIndex(form.security == "TLS" ? 1 : 0);
    dfAlertSmtpUser->setText(qtText(form.smtpUser));
    dfAlertSmtpPassword->setText(qtText(form.smtpPassword));
    dfAlertWebhookUrl->setText(qtText(form.webhookUrl));
    dfAlertWebhookSecret->setText(qtText(form.webhookSecret));
    dfAlertEvents->setText(qtText(form.events));
    dfAlertQuietMinutes->setText(qtText(form.quietMinutes));
    dfAlertNotReadyMinutes->setText(qtText(form.notReadyMinutes));
    dfAlertWaitingMinutes->setText(qtText(form.waitingMinutes));
    dfAlertDigestHour->setText(qtText(form.digestHour));
}

// Collects the page into a form without trimming or checking, so callers must expect blank and
// malformed text. A field added to the page belongs both here and in load; left out here, it would
// be saved with the form's default.
alert::AlertForm AlertPage::formValues() const
{
    alert::AlertForm values;
    values.mailTo = utf8Text(dfAlertMailTo->text());
    values.mailFrom = utf8Text(dfAlertMailFrom->text());
    values.smtpServer = utf8Text(dfAlertSmtpServer->text());
    values.smtpPort = utf8Text(dfAlertSmtpPort->text());
    values.security = utf8Text(cbbAlertSmtpSecurity->currentText());
    values.smtpUser = utf8Text(dfAlertSmtpUser->text());
    // text() gives the typed password even in Password mode; displayText() would give the masking
    // characters.
    values.smtpPassword = utf8Text(dfAlertSmtpPassword->text());
    values.webhookUrl = utf8Text(dfAlertWebhookUrl->text());
    values.webhookSecret = utf8Text(dfAlertWebhookSecret->text());
    values.events = utf8Text(dfAlertEvents->text());
    values.quietMinutes = utf8Text(dfAlertQuietMinutes->text());
    values.notReadyMinutes = utf8Text(dfAlertNotReadyMinutes->text());
    values.waitingMinutes = utf8Text(dfAlertWaitingMinutes->text());
    values.digestHour = utf8Text(dfAlertDigestHour->text());
    return values;
}

// Runs the same conversion as the test button and drops its result: only whether it throws counts.
// The exception's text becomes the reason that the caller can show.
std::optional<std::string> AlertPage::problem()
{
    try {
        alert::alertSettingsFromForm(formValues());
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// A failure is reported in a message box and goes no further, so the caller gets no sign of it and
// can't tell a failed save from a good one.
void AlertPage::save()
{
    try {
        alert::saveAlertForm(m_dm, formValues());
    } catch (const std::exception& e) {
        m_port.messageBox(e.what(), store::kApplicationTitle, MessageIcon::Error);
    }
}

// Sends within the click handler, so the window doesn't react until the call returns. Values that
// can't be converted and errors thrown while sending end in the same error box as a test that ran
// but did not succeed.
void AlertPage::btnAlertTestClick()
{
    std::string text;
    MessageIcon icon = MessageIcon::Information;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        const alert::TestOutcome outcome =
            alert::sendTestAlert(m_dm, alert::alertSettingsFromForm(formValues()));
        text = alert::testOutcomeText(outcome);
        if (!alert::testSucceeded(outcome))
            icon = MessageIcon::Error;
    } catch (const std::exception& e) {
        text = e.what();
        icon = MessageIcon::Error;
    }
    // Reached after success and after a caught exception alike. It comes before the message box,
    // which would otherwise appear under the wait cursor; each setOverrideCursor needs its own
    // restore, as Qt keeps them on a stack.
    QApplication::restoreOverrideCursor();
    m_port.messageBox(text, store::kApplicationTitle, icon);
}

} // namespace fiscora::client::ui
