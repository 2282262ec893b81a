// The program icon, painted at any size.
#include "KestrovaIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

// Every length is a fraction of the side, so one drawing serves every size; at 256 the ground's
// corner radius is about 51 pixels.
QImage PaintKestrovaIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double s = size;

  // Ground: a rounded square from sea green to deep blue.
  QLinearGradient ground(0, 0, 0, s);
  ground.setColorAt(0, QColor(0x2a, 0x9d, 0x8f));
  ground.setColorAt(1, QColor(0x1d, 0x4e, 0x89));
  painter.setBrush(ground);
  painter.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);

  // A frame of film with its sprocket holes and a play sign.
  const QRectF film(s * 0.14, s * 0.2, s * 0.5, s * 0.5);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(film, s * 0.05, s * 0.05);
  painter.setBrush(QColor(0x1d, 0x4e, 0x89));
  const double hole = s * 0.06;
  for (int i = 0; i < 4; ++i) {
    // The spacing leaves equal 0.05 margins above the first and below the last hole, since 0.16 is
    // both margins plus one hole; at size 100 the holes start at 25, 36.3, 47.7 and 59, the last
    // ending at 65, five short of the film's bottom at 70.
    const double y = film.top() + s * 0.05 + i * (film.height() - s * 0.16) / 3;
    painter.drawRect(QRectF(film.left() + s * 0.03, y, hole, hole));
    painter.drawRect(QRectF(film.right() - s * 0.03 - hole, y, hole, hole));
  }
  QPainterPath play;
  play.moveTo(film.left() + s * 0.19, film.top() + s * 0.14);
  play.lineTo(film.left() + s * 0.19, film.bottom() - s * 0.14);
  play.lineTo(film.right() - s * 0.15, film.center().y());
  play.closeSubpath();
  // The triangle is filled with the blue brush still set for the holes.
  painter.drawPath(play);

  // The conversion: an orange disc with a white arrow, over the frame's corner.
  const QPointF centre(s * 0.7, s * 0.7);
  painter.setBrush(QColor(0xf4, 0xa2, 0x61));
  // The disc reaches 0.9 of the side, inside the ground's 0.96 edge, and is drawn after the film
  // so it covers the film's lower right corner.
  painter.drawEllipse(centre, s * 0.2, s * 0.2);
  QPainterPath arrow;
  arrow.moveTo(centre + QPointF(-s * 0.11, -s * 0.035));
  arrow.lineTo(centre + QPointF(s * 0.01, -s * 0.035));
  arrow.lineTo(centre + QPointF(s * 0.01, -s * 0.09));
  arrow.lineTo(centre + QPointF(s * 0.12, 0));
  arrow.lineTo(centre + QPointF(s * 0.01, s * 0.09));
  arrow.lineTo(centre + QPointF(s * 0.01, s * 0.035));
  arrow.lineTo(centre + QPointF(-s * 0.11, s * 0.035));
  arrow.closeSubpath();
  painter.setBrush(Qt::white);
  painter.drawPath(arrow);
  return image;
}

QIcon KestrovaIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(PaintKestrovaIcon(size)));
  return icon;
}
