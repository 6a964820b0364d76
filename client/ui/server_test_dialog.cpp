/*
 * Runs the communication test from a modal dialog and shows its protocol in a list. The start
 * button calls the test directly and stays in that call until the run ends, while the test writes
 * its lines through a small adapter and asks a callback whether to stop. Clicks that arrive
 * through event processing during the run only set flags: one asks the test to stop, another makes
 * the dialog close afterwards. The running flag blocks a second start and must be cleared before
 * the dialog can really close.
 */
#include "client/ui/server_test_dialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "client/store/store_types.h"
#include "client/ui/communication_test.h"
#include "client/ui/dialog_parts.h"
#include "common/uikit/embedded_fonts.h"

namespace fiscora::client::ui {
namespace {

// The protocol of a run as lines of the list.
class ListProtocol : public CommTestProtocol
{
public:
    explicit ListProtocol(QListWidget& list)
        : m_list(list)
    {}

    void appendLine(const std::string& line) override
    {
        m_list.addItem(qtText(line));
        m_list.scrollToBottom();
    }

    // Replaces the whole text of the newest row, so the caller passes the full line and not just
    // its ending. With an empty list nothing happens.
    void completeLastLine(const std::string& line) override
    {
        if (m_list.count() > 0)
            m_list.item(m_list.count() - 1)->setText(qtText(line));
    }

private:
    // Borrowed, not owned: the list must outlive the protocol, which btnStartClick keeps on its
    // stack for one run.
    QListWidget& m_list;
};

} // namespace

TfrmServerTest::TfrmServerTest(store::TdmMain& dm, UserPort& port, QWidget* parent)
    : QDialog(parent)
    , m_dm(dm)
    , m_port(port)
{
    setObjectName("frmServerTest");
    setWindowTitle(qtText(store::kApplicationTitle));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    QWidget* header =
        makeDialogHeader(this,
                         QStringLiteral("Kommunikáció teszt"),
                         {.picture = QStyle::SP_DriveNetIcon, .pictureSize = 64, .centred = true});
    layout->addWidget(header);

    lstServerTest = new QListWidget(this);
    lstServerTest->setObjectName("lstServerTest");
    lstServerTest->setFont(uikit::monospaceFont());
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(8, 0, 8, 0);
    middle->addWidget(lstServerTest);
    layout->addLayout(middle, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName("pnlFooter");
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(8, 0, 8, 0);
    btnStart = new QPushButton(
        style()->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("Teszt indítása"), footer);
    btnStart->setObjectName("btnStart");
    btnCancelTest =
        new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), QStringLiteral("Megszakítás"), footer);
    btnCancelTest->setObjectName("btnCancelTest");
    btnCancelTest->hide();
    btnCancel =
        new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Bezár"), footer);
    btnCancel->setObjectName("btnCancel");
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press one
    // of them.
    for (QPushButton* b : {btnStart, btnCancelTest, btnCancel})
        b->setAutoDefault(false);
    buttons->addWidget(btnStart);
    buttons->addWidget(btnCancelTest);
    buttons->addStretch(1);
    buttons->addWidget(btnCancel);
    layout->addWidget(footer);

    connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(btnCancelTest, &QPushButton::clicked, this, [this] { btnCancelTestClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    resize(560, 420);
}

void TfrmServerTest::btnStartClick()
{
    if (m_running)
        return;
    // Set before the first processEvents(), because a second click delivered there must already
    // find the run in progress.
    m_running = true;
    btnStart->hide();
    btnCancelTest->show();
    m_port.processEvents();
    m_cancel = false;
    lstServerTest->clear();

    ListProtocol protocol(*lstServerTest);
    CommTestOutcome outcome;
    // An exception becomes an ordinary failure text, so the flag and the buttons below are put
    // back on this path too.
    try {
        outcome = runCommunicationTest(
            m_dm, protocol, [this] { return m_cancel; }, &m_port);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    m_running = false;
    btnCancelTest->hide();
    btnStart->show();
    if (!outcome.failure.empty())
        m_port.messageBox(outcome.failure, store::kApplicationTitle, MessageIcon::Error);
    // Carries out a close that reject() put off during the run, after any failure message has been
    // answered.
    if (m_closeAfterRun)
        QDialog::reject();
}

void TfrmServerTest::btnCancelTestClick()
{
    // Only raises the flag; the run notices it when it next calls the lambda passed by
    // btnStartClick.
    m_cancel = true;
    m_port.processEvents();
}

// Esc, the window's close box and btnCancel all arrive here.
void TfrmServerTest::reject()
{
    // Closing during a run does not stop it: the window closes once it has ended.
    if (m_running) {
        m_closeAfterRun = true;
        return;
    }
    QDialog::reject();
}

} // namespace fiscora::client::ui
