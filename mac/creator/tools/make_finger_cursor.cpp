// make_finger_cursor OUTPUT: draws the link view's pointing-finger cursor, "fingerCursor.png",
// at build time (no image file lives in the repository). The finger points up along the
// left edge, so the cursor's hot spot (0, 0) is its tip.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_finger_cursor OUTPUT\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(0.5, 0.5, 5, 14), 2.5, 2.5);     // the index finger
    hand.addRoundedRect(QRectF(5.5, 8.5, 4.5, 8), 2, 2);        // the folded fingers
    hand.addRoundedRect(QRectF(10, 9.5, 4.5, 7.5), 2, 2);
    hand.addRoundedRect(QRectF(14.5, 10.5, 4.5, 7), 2, 2);
    hand.addRoundedRect(QRectF(0.5, 12.5, 18.5, 11), 4, 4);     // the palm
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawPath(hand.simplified());
    painter.end();

    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "make_finger_cursor: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
