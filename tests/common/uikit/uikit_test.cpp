// The Qt user port and the built-in fonts.
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "common/uikit/embedded_fonts.h"
#include "common/uikit/file_choosers.h"
#include "common/uikit/qt_translations.h"
#include "common/uikit/qt_user_port.h"

using fiscora::BalloonKind;
using fiscora::MessageAnswer;
using fiscora::MessageButtons;
using fiscora::MessageIcon;
using fiscora::uikit::QtUserPort;

namespace {

// Copies of what a box showed, taken before the click because the box may be gone once it is
// answered.
struct SeenBox
{
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QList<QMessageBox::StandardButton> buttons;
};

// Answers the next modal message box with `answer` once it shows, recording what it showed.
void answerNextBox(SeenBox& seen, QMessageBox::StandardButton answer, bool& done)
{
    // Polling with a timer works because a modal box runs its own event loop, which still delivers
    // timeouts while the caller is blocked. The caller's seen and done are held by reference and
    // must live until the click.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen, answer, &done] {
        // Null until a box shows; the cast also passes over modal widgets of other kinds.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        seen.defaultButton = box->standardButton(box->defaultButton());
        for (QAbstractButton* button : box->buttons())
            seen.buttons << box->standardButton(button);
        // The answer must be one of the box's own buttons, since button() returns null for others.
        box->button(answer)->click();
        done = true;
        // Deleting the timer directly would destroy it inside its own signal, so the event loop
        // does it later.
        timer->deleteLater();
    });
    timer->start();
}

// Whether /proc/locks lists a POSIX lock of this process on the file.
bool processLocks(const std::string& file)
{
    struct stat info
    {};

    // A file that cannot be looked up counts as not locked.
    if (::stat(file.c_str(), &info) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    const std::string pid = std::to_string(::getpid());
    // The field ends in device:inode, so the colon is part of the comparison; without it inode 23
    // would also match 123.
    const std::string inode = ":" + std::to_string(info.st_ino);
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, owner, where;
        // A line reads like "1: POSIX ADVISORY READ 4711 08:01:23 0 0". A waiting request has "->"
        // in second place, so it does not pass as a held lock.
        fields >> id >> kind >> advisory >> mode >> owner >> where;
        if (kind == "POSIX" && owner == pid && where.ends_with(inode))
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the rows for the slot
// it is named after. The tests run on the GUI thread, so posted work and timers move only while a
// modal box or a QTRY_ or qWait call runs the event loop.
class UikitTest : public QObject
{
    Q_OBJECT

private slots:

    // Enums travel as int, so they need no metatype of their own. Where the click differs from the
    // default, as in the first yes/no row, the result shows that the answer comes from the button
    // and not from the default.
    void messageBoxShowsTheSystemsTextAndAnswers_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultAnswer");
        QTest::addColumn<int>("click");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("expectedDefault");
        QTest::newRow("ok") << int(MessageButtons::Ok) << int(MessageAnswer::Ok) << int(QMessageBox::Ok)
                            << int(MessageAnswer::Ok) << int(QMessageBox::Ok);
        QTest::newRow("yes/no answered yes, No default")
            << int(MessageButtons::YesNo) << int(MessageAnswer::No) << int(QMessageBox::Yes)
            << int(MessageAnswer::Yes) << int(QMessageBox::No);
        QTest::newRow("yes/no answered no")
            << int(MessageButtons::YesNo) << int(MessageAnswer::No) << int(QMessageBox::No)
            << int(MessageAnswer::No) << int(QMessageBox::No);
        QTest::newRow("ok/cancel answered cancel")
            << int(MessageButtons::OkCancel) << int(MessageAnswer::Ok) << int(QMessageBox::Cancel)
            << int(MessageAnswer::Cancel) << int(QMessageBox::Ok);
    }

    void messageBoxShowsTheSystemsTextAndAnswers()
    {
        QFETCH(int, buttons);
        QFETCH(int, defaultAnswer);
        QFETCH(int, click);
        QFETCH(int, expected);
        QFETCH(int, expectedDefault);
        QtUserPort port;
        SeenBox seen;
        bool done = false;
        // Must be set up before messageBox, which returns only once the box is answered.
        answerNextBox(seen, QMessageBox::StandardButton(click), done);
        const MessageAnswer answer = port.messageBox("Első sor!\r\nMásodik sor: őű",
                                                     "Fiscora - Kovex Kft.",
                                                     MessageIcon::Question,
                                                     MessageButtons(buttons),
                                                     MessageAnswer(defaultAnswer));
        QVERIFY(done);
        QCOMPARE(int(answer), expected);
        // The port turns CRLF into LF before it shows the text.
        QCOMPARE(seen.text, QStringLiteral("Első sor!\nMásodik sor: őű"));
        QCOMPARE(seen.title, QStringLiteral("Fiscora - Kovex Kft."));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(int(seen.defaultButton), expectedDefault);
    }

    // Calls the port from a worker thread: messageBox hands back the default answer at once, and
    // both the box and the balloon reach the GUI thread later through its event loop.
    void otherThreadsNeverWaitForTheDesktop()
    {
        QtUserPort port;
        QString balloonText;
        BalloonKind balloonKind = BalloonKind::None;
        bool balloonOnGuiThread = false;
        port.setBalloonHook([&](const QString&, const QString& text, BalloonKind kind, int) {
            balloonText = text;
            balloonKind = kind;
            balloonOnGuiThread = QThread::currentThread() == qApp->thread();
        });
        // -1 stands for no answer stored yet.
        std::atomic<int> answer{-1};
        std::thread worker([&] {
            answer = int(port.messageBox("Háttérszál hibája",
                                         "Fiscora - Kovex Kft.",
                                         MessageIcon::Error,
                                         MessageButtons::YesNo,
                                         MessageAnswer::No));
            port.balloon("Cím", "Szöveg\r\nmásodik sor", BalloonKind::Warning, 10);
        });
        // While join blocks, the GUI thread handles no events, so a port that waited for the box
        // would hang here.
        worker.join(); // the worker returned without anyone answering
        QCOMPARE(answer.load(), int(MessageAnswer::No));

        // The box follows on the GUI thread.
        SeenBox seen;
        bool done = false;
        // This click only closes the box; the worker's call has already returned its own No.
        answerNextBox(seen, QMessageBox::No, done);
        // QTRY_VERIFY keeps the event loop running, which lets the posted box open and the timer
        // find it.
        QTRY_VERIFY(done);
        QCOMPARE(seen.text, QStringLiteral("Háttérszál hibája"));
        QTRY_COMPARE(balloonText, QStringLiteral("Szöveg\nmásodik sor"));
        QCOMPARE(balloonKind, BalloonKind::Warning);
        QVERIFY(balloonOnGuiThread);
    }

    void readinessAndEndRequestsArePosted()
    {
        QtUserPort port;
        int notices = 0;
        bool lastReady = false;
        int ends = 0;
        port.setReadinessHook([&](bool ready) {
            ++notices;
            lastReady = ready;
        });
        port.setTerminationHook([&] { ++ends; });
        port.readinessNotice(true);
        port.requestTermination();
        // No events have been handled since the two calls, so a hook that had run by now would
        // have been called directly.
        QCOMPARE(notices, 0); // posted, as a window message is
        // The flag is set at once; only the hook waits for the event loop.
        QVERIFY(port.terminationRequested());
        QTRY_COMPARE(notices, 1);
        QVERIFY(lastReady);
        QTRY_COMPARE(ends, 1);
    }

    // A store's files beside what the user browses: the dialog lists them without opening one,
    // since every open and close of a locked file in this process drops the process's lock on it.
    void fileDialogListsWithoutOpeningFiles()
    {
        QTemporaryDir folder;
        const std::string base = QDir(folder.path()).filePath(QStringLiteral("Fiscora.db")).toStdString();
        // Kept open until the locks have been checked, since closing one would drop the lock on
        // its file.
        std::vector<int> held;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string file = base + suffix;
            // The temporary stream is closed at the end of this statement, before the lock is
            // taken; closing it later would release the lock.
            std::ofstream(file) << "SQLite format 3" << std::string(200, '\0');
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);

            struct flock lock
            {};

            // A read lock on the first byte is enough to be listed in /proc/locks.
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 0;
            lock.l_len = 1;
            QVERIFY(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0);
            held.push_back(fd);
        }
        {
            // The inner block destroys the dialog before the locks are checked, so its cleanup is
            // covered too.
            fiscora::uikit::ListingFileDialog dialog(nullptr, QStringLiteral("Mentés"), folder.path());
            auto* model = dialog.findChild<QFileSystemModel*>();
            QVERIFY(model != nullptr);
            bool listed = false;
            // Connected before open() so that the signal cannot be missed. Once true, listed stays
            // true even if another folder loads afterwards.
            connect(model, &QFileSystemModel::directoryLoaded, &dialog, [&](const QString& path) {
                listed = listed || QDir(path) == QDir(folder.path());
            });
            dialog.open();
            QTRY_VERIFY(listed);
            QTest::qWait(500); // the types and icons follow the listing
            dialog.repaint();
            dialog.reject();
        }
        // processLocks uses stat and /proc/locks and does not open the file, so the check itself
        // cannot drop a lock.
        for (const char* suffix : {"", "-wal", "-shm"})
            QVERIFY2(processLocks(base + suffix), (base + suffix).c_str());
        for (const int fd : held)
            ::close(fd);
    }

    // Qt's own texts in both programs: the message boxes' buttons and the file chooser.
    void buttonsAndChoosersSpeakHungarian()
    {
        QtUserPort port;
        // The button texts are collected here by a timer of its own, as SeenBox records the button
        // kinds but not their texts.
        QStringList texts;
        auto* timer = new QTimer(qApp);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, timer, [timer, &texts] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* button : box->buttons())
                texts << button->text();
            box->button(QMessageBox::No)->click();
            timer->deleteLater();
        });
        timer->start();
        port.messageBox(
            "Biztos?", "Fiscora", MessageIcon::Question, MessageButtons::YesNo, MessageAnswer::No);
        // The order of the buttons depends on the platform's layout, so the texts are sorted
        // before comparing.
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("Igen"), QStringLiteral("Nem")}));

        // Installed only after the message box was answered, so the Igen and Nem above did not
        // depend on it. It has to come before the dialog below, whose texts are set as it is
        // built.
        QVERIFY(fiscora::uikit::installHungarianQtTexts(*qApp));
        fiscora::uikit::ListingFileDialog dialog(nullptr, QStringLiteral("Mentés"), QDir::tempPath());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.open();
        // These are the object names inside Qt's own file dialog; a native one would have no such
        // children.
        const auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        const auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(lookIn != nullptr && buttons != nullptr);
        // Only a difference from Qt's English text is required, not one particular wording.
        QVERIFY2(lookIn->text() != QStringLiteral("Look in:"), qPrintable(lookIn->text()));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Mégse"));
        dialog.reject();
    }

    void builtInFontsRegisterAndMissingOnesAreSkipped()
    {
        const int before = QFontDatabase::families().size();
        {
            // The unknown name must be skipped without keeping the other two from registering.
            fiscora::uikit::EmbeddedFonts fonts({QStringLiteral("RobotoCondensed_R"),
                                                 QStringLiteral("RobotoCondensed_B"),
                                                 QStringLiteral("NoSuchFont")});
            // The two fonts are faces of one family, so the family is listed once.
            QCOMPARE(fonts.families(), QStringList{QStringLiteral("Roboto Condensed")});
            QVERIFY(QFontDatabase::families().contains(QStringLiteral("Roboto Condensed")));
        }
        // Unregistered again with the object (unless the system has the family installed itself).
        if (QFontDatabase::families().size() != before)
            QVERIFY(!QFontDatabase::families().contains(QStringLiteral("Roboto Condensed")));
    }
};

// Supplies main with a QApplication. The moc include after it is needed because the Q_OBJECT class
// is defined in a source file and not in a header.
QTEST_MAIN(UikitTest)
#include "uikit_test.moc"
