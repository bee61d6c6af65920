// Draws Tovask's application icon at one size into a PNG file: a blue
// rounded square with a white arrow down onto a tray. Sizes are drawn, not
// scaled, so the small ones stay sharp.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: tovask_icon SIZE FILE.png\n");
        return 2;
    }
    const int size = atoi(argv[1]);
    if (size < 16 || size > 1024)
        return 2;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0); // drawn on a 64 x 64 grid

    QLinearGradient fill(0, 0, 0, 64);
    fill.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
    fill.setColorAt(1, QColor(0x1D, 0x4E, 0xD8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    QPainterPath arrow;
    arrow.moveTo(26, 10);
    arrow.lineTo(38, 10);
    arrow.lineTo(38, 30);
    arrow.lineTo(47, 30);
    arrow.lineTo(32, 45);
    arrow.lineTo(17, 30);
    arrow.lineTo(26, 30);
    arrow.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);
    painter.drawRoundedRect(QRectF(13, 49, 38, 6), 3, 3);
    painter.end();
    return image.save(argv[2], "PNG") ? 0 : 1;
}
