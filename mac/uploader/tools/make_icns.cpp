// make_icns OUTPUT: writes the application's icon, "sendalo.icns", at build time from the
// drawing in app_images (no image file lives in the repository). The file holds PNG
// images of 128, 256 and 512 pixels under the types ic07, ic08 and ic09.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>

#include <cstdio>

#include "app_images.h"

namespace {

void appendBigEndian32(QByteArray& out, quint32 value)
{
    out.append(static_cast<char>(value >> 24));
    out.append(static_cast<char>(value >> 16));
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icns OUTPUT\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    QByteArray entries;
    const struct {
        const char* type;
        int side;
    } sizes[] = {{"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
    for (const auto& size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!appimages::standInIcon(size.side).toImage().save(&buffer, "PNG"))
            return 1;
        entries.append(size.type, 4);
        appendBigEndian32(entries, static_cast<quint32>(8 + png.size()));
        entries.append(png);
    }
    QByteArray file("icns", 4);
    appendBigEndian32(file, static_cast<quint32>(8 + entries.size()));
    file.append(entries);

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
        std::fprintf(stderr, "make_icns: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
