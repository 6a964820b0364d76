/*
 * Shows messages to the user through Qt and passes notices on to hooks, for callers on any thread.
 * Text arrives as UTF-8 and is copied into QString before anything is posted, because the caller's
 * views may be gone when the posted call runs. On the port's own thread message boxes and balloons
 * are shown directly; from other threads they are queued to it and the caller goes on without
 * waiting. Termination and readiness notices are queued in either case. A hook is tested when its
 * call runs, so one that is not set is simply passed over.
 */
#include "common/uikit/qt_user_port.h"

#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace fiscora::uikit {
namespace {

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QMessageBox::Icon boxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons boxButtons(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
        return QMessageBox::Ok;
    case MessageButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    // Reached only by a value outside the enumeration; the box still gets a button to close it
    // with.
    return QMessageBox::Ok;
}

QMessageBox::StandardButton boxButton(MessageAnswer answer)
{
    switch (answer) {
    case MessageAnswer::Ok:
        return QMessageBox::Ok;
    case MessageAnswer::Cancel:
        return QMessageBox::Cancel;
    case MessageAnswer::Yes:
        return QMessageBox::Yes;
    case MessageAnswer::No:
        return QMessageBox::No;
    }
    return QMessageBox::Ok;
}

// Translates what exec() returned, which is the standard button's value. Anything unexpected
// counts as the fallback, for which showMessageBox() passes the default answer.
MessageAnswer answerOf(int button, MessageAnswer fallback)
{
    switch (button) {
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    case QMessageBox::Cancel:
        return MessageAnswer::Cancel;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    default:
        return fallback;
    }
}

// What the Escape key and the title bar's close button answer.
MessageAnswer escapeAnswer(MessageButtons buttons)
{
    // The answer must be one of the buttons in the box, and the one that does the least: No where
    // there is no Cancel, and OK where it is the only button.
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageAnswer::Ok;
    case MessageButtons::YesNo:
        return MessageAnswer::No;
    case MessageButtons::OkCancel:
    case MessageButtons::YesNoCancel:
        return MessageAnswer::Cancel;
    }
    return MessageAnswer::Ok;
}

// The buttons say their answer in Hungarian whether or not Qt's own translation is loaded.
void labelButtonsInHungarian(QMessageBox& box)
{
    const std::pair<QMessageBox::StandardButton, const char*> labels[] = {{QMessageBox::Ok, "OK"},
                                                                          {QMessageBox::Cancel, "Mégse"},
                                                                          {QMessageBox::Yes, "Igen"},
                                                                          {QMessageBox::No, "Nem"}};
    for (const auto& [which, label] : labels) {
        // button() gives null for a button this box does not have, so the whole list can be tried
        // on each box.
        if (QAbstractButton* button = box.button(which))
            button->setText(QString::fromUtf8(label));
    }
}

} // namespace

QString messageText(std::string_view text)
{
    QString result = fromUtf8(text);
    // Pairs must go first. With the order reversed, "a\r\nb" would turn into "a\n\nb" and show an
    // empty line.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

QtUserPort::QtUserPort(QObject* parent)
    : QObject(parent)
{}

bool QtUserPort::onGuiThread() const
{
    // Compares with the thread this object lives in, so the port has to belong to the GUI thread
    // for the answer to be right.
    return QThread::currentThread() == thread();
}

MessageAnswer QtUserPort::showMessageBox(const QString& text,
                                         const QString& caption,
                                         MessageIcon icon,
                                         MessageButtons buttons,
                                         MessageAnswer defaultAnswer)
{
    QMessageBox box(boxIcon(icon), caption, text, boxButtons(buttons), m_dialogParent);
    box.setObjectName(QStringLiteral("userMessageBox"));
    labelButtonsInHungarian(box);
    box.setDefaultButton(boxButton(defaultAnswer));
    // Set explicitly because Qt does not find an escape button by itself in every combination, for
    // example Yes and No.
    box.setEscapeButton(boxButton(escapeAnswer(buttons)));
    // exec() runs its own event loop until the box closes, so other events and queued calls are
    // handled while this call waits.
    return answerOf(box.exec(), defaultAnswer);
}

MessageAnswer QtUserPort::messageBox(std::string_view text,
                                     std::string_view caption,
                                     MessageIcon icon,
                                     MessageButtons buttons,
                                     MessageAnswer defaultAnswer)
{
    const QString body = messageText(text);
    const QString title = messageText(caption);
    if (onGuiThread() && QApplication::instance())
        return showMessageBox(body, title, icon, buttons, defaultAnswer);
    // Another thread must not wait for the desktop: the box follows on the GUI thread.
    QMetaObject::invokeMethod(
        this,
        [this, body, title, icon, buttons, defaultAnswer] {
            // The user's answer is dropped here, since the caller has long gone on with the
            // default answer.
            showMessageBox(body, title, icon, buttons, defaultAnswer);
        },
        Qt::QueuedConnection);
    // Returned before the user has seen anything. Off the GUI thread the default answer must
    // therefore be one the caller can act on unasked.
    return defaultAnswer;
}

void QtUserPort::balloon(std::string_view title, std::string_view text, BalloonKind kind, int seconds)
{
    const QString heading = messageText(title);
    const QString body = messageText(text);
    // Holds copies of both texts and of the settings, so that it can run now or later from the
    // queue.
    auto show = [this, heading, body, kind, seconds] {
        if (m_balloonHook)
            m_balloonHook(heading, body, kind, seconds);
    };
    if (onGuiThread())
        show();
    else
        QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

void QtUserPort::processEvents()
{
    // Called on the GUI thread, this also runs queued message boxes and hooks, so callers must be
    // ready for such calls in the middle of their work. The event hook follows once the pending
    // events are done.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (m_eventHook)
        m_eventHook();
}

void QtUserPort::requestTermination()
{
    // The flag is set at once, while the hook waits for the event loop. Even a request made on the
    // GUI thread returns before the hook has run.
    m_terminationRequested = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_terminationHook)
                m_terminationHook();
        },
        Qt::QueuedConnection);
}

void QtUserPort::readinessNotice(bool ready)
{
    // Posted, as the readiness check posts its notice to the window.
    QMetaObject::invokeMethod(
        this,
        [this, ready] {
            if (m_readinessHook)
                m_readinessHook(ready);
        },
        Qt::QueuedConnection);
}

} // namespace fiscora::uikit
