/*
 * Paints the client's logo, tray icons, header band and busy ring at run time with QPainter. The
 * logo and both tray icons start from one tile routine, which rounds a coloured square on a
 * transparent pixmap and lays the document sheet over it; the not-ready icon then gets a red badge
 * on top. The two widgets repaint themselves completely from their current size and state. The
 * ring's timer only moves a frame number on and asks for a repaint, and the paint code derives the
 * brightness of the dots from that number.
 */
#include "client/ui/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace fiscora::client::ui {
namespace {

const QColor kBrandBlue(0x1F, 0x4E, 0x8C);
const QColor kAcceptedGreen(0x3C, 0xB0, 0x5A);
// There is one frame per dot, so a full turn takes 12 * 90 = 1080 ms.
constexpr int kDots = 12;
constexpr int kFrameMs = 90;

// A document sheet with a folded corner and a tick, inside `area`.
void paintDocument(QPainter& p, const QRectF& area, const QColor& tick)
{
    // All measures are fractions of the area, so the same drawing scales from tray icon to logo;
    // the qMax floors below stop the pen widths from shrinking too far on small tiles.
    const qreal w = area.width();
    const qreal h = area.height();
    const qreal fold = w * 0.28;
    QPainterPath sheet;
    sheet.moveTo(area.left(), area.top());
    sheet.lineTo(area.right() - fold, area.top());
    sheet.lineTo(area.right(), area.top() + fold);
    sheet.lineTo(area.right(), area.bottom());
    sheet.lineTo(area.left(), area.bottom());
    sheet.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setBrush(QColor(0xC8, 0xD6, 0xEA));
    p.drawPolygon(QPolygonF({QPointF(area.right() - fold, area.top()),
                             QPointF(area.right() - fold, area.top() + fold),
                             QPointF(area.right(), area.top() + fold)}));
    QPen lines(QColor(0x9A, 0xB0, 0xCF), qMax(1.0, h / 16));
    p.setPen(lines);
    for (int i = 0; i < 3; ++i) {
        const qreal y = area.top() + h * (0.35 + 0.14 * i);
        p.drawLine(QPointF(area.left() + w * 0.15, y), QPointF(area.right() - w * 0.15, y));
    }
    QPen tickPen(tick, qMax(1.5, w / 6.5), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tickPen);
    p.drawPolyline(QPolygonF({QPointF(area.left() + w * 0.2, area.top() + h * 0.72),
                              QPointF(area.left() + w * 0.42, area.top() + h * 0.9),
                              QPointF(area.right() - w * 0.05, area.top() + h * 0.55)}));
}

QPixmap drawTile(int size, const QColor& tile, const QColor& tick)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents, so without this fill the corners outside the rounded
    // tile could show stray pixels.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);
    // The sheet comes out centred: for size 32 the margin is 6.4, which gives left 7.04, width
    // 17.92, top 4.8 and height 22.4.
    const qreal margin = size * 0.2;
    paintDocument(p, QRectF(margin * 1.1, margin * 0.75, size - 2.2 * margin, size - 1.5 * margin), tick);
    return pixmap;
}

} // namespace

QPixmap drawLogo(int size)
{
    return drawTile(size, kBrandBlue, kAcceptedGreen);
}

QIcon trayIcon(bool ready)
{
    constexpr int kSize = 32;
    if (ready)
        return QIcon(drawTile(kSize, kBrandBlue, kAcceptedGreen));
    QPixmap pixmap = drawTile(kSize, QColor(0x80, 0x80, 0x80), QColor(0xB0, 0xB0, 0xB0));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(QColor(0xD9, 0x30, 0x30));
    // The badge uses absolute coordinates that fit only a 32 pixel icon: the circle ends at 31 and
    // half of its 1.5 pen reaches 31.75. The line and the point below form the exclamation mark.
    p.drawEllipse(QRectF(15, 15, 16, 16));
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(23, 19), QPointF(23, 24.5));
    p.drawPoint(QPointF(23, 28));
    return QIcon(pixmap);
}

HeaderPicture::HeaderPicture(QWidget* parent)
    : QWidget(parent)
{
    setMinimumWidth(300);
}

void HeaderPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient band(rect().topLeft(), rect().topRight());
    band.setColorAt(0.0, Qt::white);
    band.setColorAt(1.0, QColor(0xE4, 0xEC, 0xF7));
    p.fillRect(rect(), band);

    QFont name(QStringLiteral("Racing Sans One"));
    name.setPixelSize(26);
    // When the named face is not available, exactMatch() is false and the substitute is set bold.
    name.setBold(!name.exactMatch());
    p.setFont(name);
    p.setPen(kBrandBlue);
    // The name sits on the bottom edge of its area and the line below hangs from the top of its
    // own, so both stay together around the middle at any height.
    const QRect nameArea = rect().adjusted(6, 2, 0, -height() / 2 + 6);
    p.drawText(nameArea, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Fiscora"));

    QFont line(QStringLiteral("Roboto Condensed"));
    line.setPixelSize(13);
    line.setItalic(true);
    p.setFont(line);
    p.setPen(QColor(0x55, 0x65, 0x7A));
    const QRect lineArea = rect().adjusted(8, height() / 2 + 4, 0, 0);
    p.drawText(
        lineArea, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Online számla adatszolgáltatás a NAV felé"));
}

WorkingAnimation::WorkingAnimation(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("imgWorking"));
    setFixedSize(40, 40);
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The modulo keeps the frame within 0 to 11, which the age calculation in paintEvent
        // relies on.
        m_frame = (m_frame + 1) % kDots;
        update();
    });
}

void WorkingAnimation::start()
{
    m_timer.start();
}

void WorkingAnimation::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal radius = qMin(width(), height()) / 2.0 - 5;
    for (int i = 0; i < kDots; ++i) {
        // The dot at the current frame is the brightest; the ones behind it fade out.
        const int age = (m_frame - i + kDots) % kDots;
        // With frame 2, dot 5 has age (2 - 5 + 12) % 12 = 9 and alpha 1 - 9 / 12 * 0.85 = 0.36.
        // The oldest dot, age 11, still keeps about 0.22.
        QColor dot = kBrandBlue;
        dot.setAlphaF(1.0 - age / static_cast<double>(kDots) * 0.85);
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        // Saving and restoring makes each rotation start from the centred origin; otherwise the
        // angles would add up.
        p.save();
        p.rotate(360.0 * i / kDots);
        p.drawEllipse(QPointF(0, -radius), 3.2, 3.2);
        p.restore();
    }
}

} // namespace fiscora::client::ui
