#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include "client/store/tdm_main.h"
#include "client/ui/main_window.h"
#include "common/uikit/qt_user_port.h"
#include "tests/support/temp_dir.h"

namespace fiscora::client::ui::test {

/// One invoice row as the tests store it.
struct InvoiceRow
{
    explicit InvoiceRow(std::string number)
        : invoiceNumber(std::move(number))
    {}

    InvoiceRow& tax(std::string v)
    {
        taxNumber = std::move(v);
        return *this;
    }

    InvoiceRow& loaded(std::string v)
    {
        loadTimestamp = std::move(v);
        return *this;
    }

    InvoiceRow& sent(std::string v)
    {
        sendStatus = std::move(v);
        return *this;
    }

    InvoiceRow& query(std::string v)
    {
        queryStatus = std::move(v);
        return *this;
    }

    InvoiceRow& warn(std::int64_t v)
    {
        warning = v;
        return *this;
    }

    std::string invoiceNumber;
    std::string taxNumber = "12345678";
    std::optional<std::string> loadTimestamp; // store UTC text; the column default when absent
    std::optional<std::string> sendStatus;
    std::optional<std::string> queryStatus;
    std::optional<std::int64_t> warning;
};

/// A client store in a temporary program folder with a drop folder, driven through the Qt user
/// port as the desktop program drives it.
class WindowEnv
{
public:
    WindowEnv();

    store::TdmMain& dm() { return *m_dm; }

    uikit::QtUserPort& port() { return m_port; }

    const std::filesystem::path& programFolder() const { return m_program.path(); }

    const std::filesystem::path& dropFolder() const { return m_drop; }

    const std::filesystem::path& keyFolder() const { return m_keys.path(); }

    void addUser(const std::string& taxNumber, const std::string& supplierName);
    std::int64_t addInvoice(const InvoiceRow& row);

    /// Descriptions of the log rows of a module and function, in id order.
    std::vector<std::string> log(const std::string& module, const std::string& function);

    /// A main window over this store: no tray, no web service, the cycle timer not started.
    std::unique_ptr<TfrmFiscora> window();

private:
    fiscora::test::TempDir m_program;
    fiscora::test::TempDir m_keys;
    std::filesystem::path m_drop;
    uikit::QtUserPort m_port;
    std::unique_ptr<store::TdmMain> m_dm;
};

/// Answers the next modal message box with a button and remembers what it showed.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer);

    bool seen() const { return m_seen; }

    QString text() const { return m_text; }

    QString title() const { return m_title; }

    QMessageBox::StandardButton defaultButton() const { return m_default; }

    QMessageBox::Icon icon() const { return m_icon; }

private:
    void poll();

    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
    bool m_seen = false;
    QString m_text;
    QString m_title;
    QMessageBox::StandardButton m_default = QMessageBox::NoButton;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
};

} // namespace fiscora::client::ui::test
