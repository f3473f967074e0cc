/*
 * Turns icon bytes into pixmaps, with a fallback behind each source. bundleIcon tries the icon the
 * bundle names, then applicationImage, which tries its own resource and ends at standInIcon, drawn
 * without a file. Both lookups go through pixmapFromIconFile, which tries the Apple container
 * parser first and Qt's own readers second. A null image or pixmap signals failure, and the caller
 * tests for it to move on.
 */
#include "app_images.h"

#include "bundle.h"

#include <QFile>
#include <QMap>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cstdint>

namespace appimages {

namespace {

// The caller must make sure that four bytes can be read from `at`. They go through unsigned char
// so that values from 0x80 up are not sign-extended: 00 00 01 2C gives 300.
std::uint32_t bigEndian32(const QByteArray& data, qsizetype at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + at;
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

struct RunLengthType {
    const char* image;
    const char* mask;
    int side;
    int skip; // it32 data begins with four zero bytes
};

constexpr std::array<RunLengthType, 4> kRunLengthTypes{{
    {"is32", "s8mk", 16, 0},
    {"il32", "l8mk", 32, 0},
    {"ih32", "h8mk", 48, 0},
    {"it32", "t8mk", 128, 4},
}};

// Three planes (red, green, blue) one after the other, each packed: a byte below 0x80
// copies the next n + 1 bytes, any other repeats the next byte n - 125 times.
bool unpackPlanes(const QByteArray& data, int pixels, QImage& image)
{
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype size = data.size();
    qsizetype at = 0;
    for (int channel = 0; channel < 3; ++channel) {
        int done = 0;
        while (done < pixels) {
            if (at >= size)
                return false;
            const int n = in[at++];
            const bool run = n & 0x80;
            // For example, 0x02 copies 3 bytes, 0x80 repeats a byte 3 times and 0xFF repeats it
            // 130 times; the count is never zero, so the loop advances.
            const int count = run ? n - 125 : n + 1;
            // Checked before any pixel is written: the count must not pass the end of the plane,
            // nor the read the end of the data. A run needs just one more byte.
            if (done + count > pixels || at + (run ? 1 : count) > size)
                return false;
            for (int i = 0; i < count; ++i) {
                const unsigned char value = run ? in[at] : in[at + i];
                QRgb* pixel = reinterpret_cast<QRgb*>(image.bits()) + done + i;
                const int shift = 16 - 8 * channel;
                *pixel = (*pixel & ~(0xFFu << shift)) | (QRgb(value) << shift);
            }
            at += run ? 1 : count;
            done += count;
        }
    }
    return true;
}

QImage runLengthImage(const QByteArray& data, const RunLengthType& type, const QByteArray& mask)
{
    const int pixels = type.side * type.side;
    QImage image(type.side, type.side, QImage::Format_ARGB32);
    // Starts opaque, and unpackPlanes leaves alpha alone, so a picture with a missing or short
    // mask stays fully visible.
    image.fill(0xFF000000);
    if (!unpackPlanes(data.mid(type.skip), pixels, image))
        return {};
    if (mask.size() >= pixels) {
        auto* bits = reinterpret_cast<QRgb*>(image.bits());
        for (int i = 0; i < pixels; ++i)
            bits[i] = (bits[i] & 0x00FFFFFF) | (QRgb(static_cast<unsigned char>(mask[i])) << 24);
    }
    return image;
}

} // namespace

QImage imageFromIcnsData(const QByteArray& data)
{
    if (data.size() < 8 || !data.startsWith("icns"))
        return {};
    const qsizetype end = std::min<qsizetype>(data.size(), bigEndian32(data, 4));
    QMap<QByteArray, QByteArray> entries;
    for (qsizetype at = 8; at + 8 <= end;) {
        // The length counts the entry's own 8-byte header, so 8 means no payload. Smaller values
        // are refused; a zero would keep the loop in place forever. A bad entry ends the walk, but
        // those read before it are still used.
        const qsizetype length = bigEndian32(data, at + 4);
        if (length < 8 || at + length > end)
            break;
        entries.insert(data.mid(at, 4), data.mid(at + 8, length - 8));
        at += length;
    }

    QImage best;
    auto consider = [&best](const QImage& image) {
        // Strictly wider, so of equal widths the first one considered stays; a null `best` has
        // width 0.
        if (!image.isNull() && image.width() > best.width())
            best = image;
    };
    for (const QByteArray& entry : entries)
        if (entry.startsWith("\x89PNG"))
            consider(QImage::fromData(entry, "PNG"));
    // Runs after the PNG pass, so that only pictures larger than the best so far are unpacked. A
    // missing mask is passed on as an empty array.
    for (const RunLengthType& type : kRunLengthTypes)
        if (entries.contains(type.image) && type.side > best.width())
            consider(runLengthImage(entries.value(type.image), type, entries.value(type.mask)));
    return best;
}

QPixmap pixmapFromIconFile(const QString& path, int size)
{
    if (path.isEmpty())
        return {};
    QImage image;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray data = file.readAll();
        image = imageFromIcnsData(data);
        if (image.isNull())
            image = QImage::fromData(data);
    }
    if (image.isNull())
        return {};
    // A picture of 200 by 100 asked for at size 128 becomes 128 by 64, not a square.
    return QPixmap::fromImage(
        image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QPixmap applicationImage(int size)
{
    QPixmap pixmap = pixmapFromIconFile(
        QString::fromStdString(Bundle::mainBundle().pathForResource("sendalo", "icns")), size);
    return pixmap.isNull() ? standInIcon(size) : pixmap;
}

QPixmap bundleIcon(int size)
{
    const Bundle& bundle = Bundle::mainBundle();
    const std::string name = bundle.objectForInfoDictionaryKey("CFBundleIconFile");
    QPixmap pixmap;
    if (!name.empty()) {
        // The key may name the file with or without its extension.
        std::string path = bundle.pathForResource(name, "");
        if (path.empty())
            path = bundle.pathForResource(name, "icns");
        pixmap = pixmapFromIconFile(QString::fromStdString(path), size);
    }
    return pixmap.isNull() ? applicationImage(size) : pixmap;
}

QPixmap standInIcon(int size)
{
    // An upward arrow over a tray, in the colours of the application.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates are fractions of the side, so the drawing scales with it: at 128 the arrow's tip
    // is at (64, 23.04). The blue square comes first because the white shapes are painted over it.
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2A, 0x6F, 0xDB));
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.18, s * 0.18);
    painter.setBrush(Qt::white);
    QPainterPath arrow;
    arrow.moveTo(s * 0.50, s * 0.18);
    arrow.lineTo(s * 0.78, s * 0.48);
    arrow.lineTo(s * 0.60, s * 0.48);
    arrow.lineTo(s * 0.60, s * 0.68);
    arrow.lineTo(s * 0.40, s * 0.68);
    arrow.lineTo(s * 0.40, s * 0.48);
    arrow.lineTo(s * 0.22, s * 0.48);
    arrow.closeSubpath();
    painter.drawPath(arrow);
    painter.drawRect(QRectF(s * 0.22, s * 0.74, s * 0.56, s * 0.08));
    return pixmap;
}

} // namespace appimages
