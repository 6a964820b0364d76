// The settings dialog's alert page on the offscreen platform: the test alert with the page's
// values against a local SMTP server and webhook, and the values stored on OK.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "client/alert/alert_texts.h"
#include "client/store/settings_keys.h"
#include "client/ui/settings_dialog.h"
#include "common/authority_endpoints.h"
#include "tests/client/alert/alert_receivers.h"
#include "tests/client/ui/dialog_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/navsim/test_certificates.h"

using namespace fiscora;
using namespace fiscora::client;
using ui::test::DialogEnv;

namespace {

// Looks a widget up by type and object name. A missing one ends the whole test program through
// qFatal, so callers use the result without a null check; renaming a widget in the dialog
// therefore has to be followed here.
template <class T>
T* child(QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr)
        qFatal("no child %s", name);
    return found;
}

// The program path and the autostart entry point into the fixture's folder, so the dialog works
// with files there and not with the desktop settings of the user who runs the tests.
ui::SettingsDialogEnvironment settingsEnvironment(DialogEnv& env)
{
    ui::SettingsDialogEnvironment environment;
    environment.productionUrl = std::string(kProductionBaseUrl);
    environment.testUrl = std::string(kTestBaseUrl);
    environment.programPath = env.folder() / "Fiscora";
    environment.autostartEntry = env.folder() / "autostart" / "Fiscora.desktop";
    return environment;
}

} // namespace

class AlertPageTest : public QObject
{
    Q_OBJECT

private slots:
    void testAlertWithThePageValuesThenStoredOnOk();
};

// The order of the steps carries the test: first the refused values, then a test alert while
// nothing is stored, and OK last. An earlier successful OK would make the check for an empty ALERT
// group meaningless.
void AlertPageTest::testAlertWithThePageValuesThenStoredOnOk()
{
    DialogEnv env(false);
    fiscora::test::TempDir work;
    // The receivers present these certificates, and SSL_CERT_FILE names the authority behind them,
    // so the client can verify the local webhook. Both have to be in place before the first alert
    // is sent.
    const auto certificates = tools::navsim::makeTestCertificates(work / "cert");
    ::setenv("SSL_CERT_FILE", certificates.caCertificate.c_str(), 1);
    fiscora::test::TempDir mails;
    fiscora::test::TempDir hooks;
    // Port 0 leaves the choice to the receiver, so parallel runs do not collide; the form is
    // filled from smtp.port() later. The password is the one typed into the page below.
    alert::test::ReceiverProcess smtp({.mode = "smtp",
                                       .out = mails.path(),
                                       .certificates = certificates,
                                       .port = 0,
                                       .password = "Levelezo-Jelszo",
                                       .implicitTls = false,
                                       .secret = {},
                                       .failFirst = 0});
    // The receiver gets the same secret as the page, which lets it check the signature of what
    // arrives.
    alert::test::ReceiverProcess webhook({.mode = "webhook",
                                          .out = hooks.path(),
                                          .certificates = certificates,
                                          .port = 0,
                                          .password = {},
                                          .implicitTls = false,
                                          .secret = "k0z0s-titok",
                                          .failFirst = 0});

    ui::TfrmSettings dialog(env.dm(), env.port(), settingsEnvironment(env));
    dialog.show();
    // Runs the event loop until the dialog reports that no test is in progress, so the fields are
    // not touched in the middle of one.
    QTRY_VERIFY(!dialog.testing());
    auto* pages = child<QTabWidget>(dialog, "pgcMain");
    QWidget* page = child<QWidget>(dialog, "tabAlerts");
    QCOMPARE(pages->tabText(pages->indexOf(page)), QStringLiteral("Értesítések"));
    // Nothing is stored yet, so these are the defaults: the usual mail submission port, and both
    // secrets hidden while typed.
    QCOMPARE(child<QLineEdit>(dialog, "dfAlertSmtpPort")->text(), QStringLiteral("587"));
    QCOMPARE(child<QLineEdit>(dialog, "dfAlertSmtpPassword")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLineEdit>(dialog, "dfAlertWebhookSecret")->echoMode(), QLineEdit::Password);

    child<QLineEdit>(dialog, "dfAlertMailTo")->setText(QStringLiteral("konyvelo@example.hu"));
    child<QLineEdit>(dialog, "dfAlertSmtpServer")->setText(QStringLiteral("127.0.0.1"));
    child<QLineEdit>(dialog, "dfAlertSmtpPort")->setText(QString::number(smtp.port()));
    // The choice has to fit the SMTP receiver, which was started without implicit TLS.
    child<QComboBox>(dialog, "cbbAlertSmtpSecurity")->setCurrentIndex(0);
    child<QLineEdit>(dialog, "dfAlertSmtpUser")->setText(QStringLiteral("alerts"));
    child<QLineEdit>(dialog, "dfAlertSmtpPassword")->setText(QStringLiteral("Levelezo-Jelszo"));
    child<QLineEdit>(dialog, "dfAlertWebhookUrl")
        ->setText(QStringLiteral("http://127.0.0.1:%1/fiscora").arg(webhook.port()));
    child<QLineEdit>(dialog, "dfAlertWebhookSecret")->setText(QStringLiteral("k0z0s-titok"));

    // A webhook without https is refused, by the test button and by OK, on the alert page.
    QTest::mouseClick(child<QPushButton>(dialog, "btnAlertTest"), Qt::LeftButton);
    // Only the start is compared, so the message may go on after the constant.
    QVERIFY(env.port().messages().back().text.starts_with(alert::text::kWebhookNotHttps));
    // Another page is selected first, so that the check of the current page below shows the
    // refused OK switching back to the alerts.
    pages->setCurrentIndex(0);
    QTest::mouseClick(child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QVERIFY(env.port().messages().back().text.starts_with(alert::text::kWebhookNotHttps));
    QCOMPARE(pages->currentWidget(), page);

    // The test alert goes out with the page's values, before anything is stored.
    child<QLineEdit>(dialog, "dfAlertWebhookUrl")
        ->setText(QStringLiteral("https://127.0.0.1:%1/fiscora").arg(webhook.port()));
    // The result is read straight after the click, so the test relies on the button handler
    // finishing both deliveries before it returns. Each channel reports on its own line.
    QTest::mouseClick(child<QPushButton>(dialog, "btnAlertTest"), Qt::LeftButton);
    QCOMPARE(env.port().messages().back().text, std::string("e-mail: elküldve\nwebhook: elküldve\n"));
    // The receiver is a process of its own and writes what it got in its own time, hence the wait
    // of up to 60 seconds for one entry.
    const auto mail = alert::test::waitForReceived(mails.path(), 1, std::chrono::seconds(60));
    QCOMPARE(mail.size(), std::size_t{1});
    QCOMPARE(mail[0].fields.at("KIND"), std::string("TEST"));
    const auto post = alert::test::waitForReceived(hooks.path(), 1, std::chrono::seconds(60));
    QCOMPARE(post.size(), std::size_t{1});
    // A valid signature means that the secret typed into the page was the one used for signing,
    // although it is not in the store yet.
    QCOMPARE(post[0].fields.at("SIGNATURE"), std::string("valid"));
    // Zero rows show that the alert took its values from the widgets, and also that the refused OK
    // above stored nothing.
    QCOMPARE(env.scalar("select count(*) from settings where group_name = 'ALERT'"), std::string("0"));

    // OK stores them, the secrets sealed.
    QTest::mouseClick(child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(env.dm().textSetting(store::SettingId::AlertSmtpServer), std::string("127.0.0.1"));
    QCOMPARE(env.dm().intSetting(store::SettingId::AlertSmtpPort), static_cast<std::int64_t>(smtp.port()));
    // The module gives the password back in readable form, while the raw query below finds neither
    // secret in the table: sealing happens between the two.
    QCOMPARE(env.dm().textSetting(store::SettingId::AlertSmtpPassword), std::string("Levelezo-Jelszo"));
    QCOMPARE(env.scalar("select count(*) from settings where str_value like '%Levelezo-Jelszo%' "
                        "or str_value like '%k0z0s-titok%'"),
             std::string("0"));
    ::unsetenv("SSL_CERT_FILE");
}

// The class with Q_OBJECT is declared in this source file, so its generated code is included at
// the very end, after the declaration it needs.
QTEST_MAIN(AlertPageTest)
#include "alert_page_qttest.moc"
