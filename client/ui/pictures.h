#pragma once

#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace fiscora::client::ui {

// The client's pictures are drawn by the program itself, so that it carries no image files.

/// The program's logo: a document with a tick on a blue tile.
QPixmap drawLogo(int size);

/// The tray icon: index 0 ready (blue tile), index 1 not ready (grey tile with a red mark).
QIcon trayIcon(bool ready);

/// The header's picture beside the logo: the program's name and what it does.
class HeaderPicture : public QWidget
{
    Q_OBJECT

public:
    explicit HeaderPicture(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// `imgWorking`: a ring of dots that turns while the window lives.
class WorkingAnimation : public QWidget
{
    Q_OBJECT

public:
    explicit WorkingAnimation(QWidget* parent = nullptr);

    void start();

    bool isRunning() const { return m_timer.isActive(); }

    int frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    int m_frame = 0;
};

} // namespace fiscora::client::ui
