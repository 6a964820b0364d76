/*
 * Builds a client store in temporary folders, fills it with users and invoice rows, and opens the
 * main window on it without a tray, a web service or a started cycle. The constructor opens the
 * store, which the other methods then use. A separate helper waits for a modal message box, keeps
 * what it showed and closes it, so that a test can call code that blocks inside a box.
 */
#include "tests/client/ui/window_fixture.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

#include "tests/support/files_row.h"

namespace fiscora::client::ui::test {

WindowEnv::WindowEnv()
    : m_drop(m_program.path() / "drop")
{
    std::filesystem::create_directory(m_drop);
    fiscora::test::writeFile(m_program.path() / "Fiscora.ini",
                             "[SOFTWARE]\r\nID=HU12345678-0000001\r\nNAME=Ledgora\r\nMAINVERSION=1.0.0\r\n"
                             "DEVNAME=Fejlesztő Kft.\r\nDEVCONTACT=dev@example.hu\r\nDEVCOUNTRYCODE=HU\r\n"
                             "DEVTAXNUMBER=87654321\r\n");
    m_dm = std::make_unique<store::TdmMain>(m_program.path(), m_port, m_keys.path());
    if (!m_dm->OpenDatabase() || !m_dm->LoadSoftwareIdentity())
        throw std::runtime_error("the test store did not open");
    // Messages queued while the store opened are dropped here, so that they do not mix with those
    // a test causes.
    m_dm->PendingMessages().clear();
    m_dm->setXmlPath(m_drop.string());
    m_dm->CheckReadiness();
}

void WindowEnv::addUser(const std::string& taxNumber, const std::string& supplierName)
{
    store::TechnicalUser user{
        taxNumber, supplierName, "login-" + taxNumber, "Jelszo-1", "sign-key-0123456789", "exch-key-0123456"};
    if (!m_dm->addTechnicalUser(user))
        throw std::runtime_error("the technical user was not added");
    // The constructor's check ran before this user existed, so readiness is worked out again.
    m_dm->CheckReadiness();
}

std::int64_t WindowEnv::addInvoice(const InvoiceRow& row)
{
    store::InvoiceFile file;
    file.loadTimestamp = row.loadTimestamp.value_or(""); // empty: the column's default, now
    file.filename = "C-" + row.taxNumber + "-" + row.invoiceNumber + ".xml";
    file.command = "C";
    file.file = "<InvoiceData><invoiceNumber>" + row.invoiceNumber + "</invoiceNumber></InvoiceData>";
    file.hash = "0";
    file.taxNumber = row.taxNumber;
    file.invoiceNumber = row.invoiceNumber;
    file.sendStatus = row.sendStatus;
    file.queryStatus = row.queryStatus;
    file.warning = row.warning;
    const std::int64_t id = fiscora::test::insertFilesRow(*m_dm, file);
    // The row was put in by a test helper, so the flag that tells of a changed list is set by
    // hand.
    m_dm->cycleFlags().listChanged = true;
    return id;
}

std::vector<std::string> WindowEnv::log(const std::string& module, const std::string& function)
{
    std::vector<std::string> rows;
    // Held until the return, so that the statement is prepared and stepped under one lock.
    const auto guard = m_dm->lock();
    auto st =
        m_dm->db().prepare("select description from log where module = :m and function = :f order by id");
    st.bindText(":m", module).bindText(":f", function);
    while (st.step())
        rows.push_back(st.text(0));
    return rows;
}

std::unique_ptr<TfrmFiscora> WindowEnv::window()
{
    TfrmFiscora::Options options;
    options.fileVersion = QStringLiteral("1.0.0.1");
    options.useTray = false;
    options.startCycle = false;
    options.startWebService = false;
    return std::make_unique<TfrmFiscora>(*m_dm, m_port, options);
}

// Create it before the call that opens the box: that call blocks, and the timer then fires inside
// the box's own event loop.
BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer)
    : m_answer(answer)
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
    m_timer.start();
}

void BoxAnswerer::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return;
    // Stopped before the click, so that one object answers one box. The values are copied first
    // because the box may be gone once it closes.
    m_timer.stop();
    m_seen = true;
    m_text = box->text();
    m_title = box->windowTitle();
    m_icon = box->icon();
    m_default = box->standardButton(box->defaultButton());
    // A box without the wanted button, say Yes asked of a box with just OK, is rejected so that
    // the test does not hang.
    if (QAbstractButton* button = box->button(m_answer))
        button->click();
    else
        box->reject();
}

} // namespace fiscora::client::ui::test
