// The application's pictures: icon files from the bundle's resources (Apple icon files
// included, which Qt does not read by itself) and a stand-in when a bundle has none.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace appimages {

// The largest picture of an Apple icon file ("icns"): PNG entries and the 24-bit
// run-length entries with their 8-bit masks (is32/s8mk, il32/l8mk, ih32/h8mk, it32/t8mk).
// A null image when none can be read.
QImage imageFromIcnsData(const QByteArray& data);

// An icon file of any kind Qt reads, or an Apple icon file; scaled to `size` (keeping its
// proportions). Null when the file cannot be read.
QPixmap pixmapFromIconFile(const QString& path, int size);

// The application's image "sendalo.icns" from the main bundle's resources, else the
// stand-in.
QPixmap applicationImage(int size);

// The picture of the main bundle's "CFBundleIconFile" (with or without its extension),
// else the stand-in.
QPixmap bundleIcon(int size);

// A picture drawn in code, so that windows never show an empty space where the icon goes.
QPixmap standInIcon(int size);

} // namespace appimages
