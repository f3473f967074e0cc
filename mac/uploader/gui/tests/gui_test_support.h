// What the Qt window tests share: a bundle of their own (Info.plist and an icon file, so
// the windows show a name, a version and a picture), screenshots that must show
// something, and waiting for a window the code under test opens.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "bundle.h"

namespace guitest {

inline const QString kScreenshots = QStringLiteral(SENDALO_SCREENSHOT_DIR);

// An Apple icon file holding one PNG picture.
inline QByteArray icnsWithPng(const QImage& image, const char* type = "ic07")
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QByteArray entry(type, 4);
    entry.append(QByteArray(4, '\0'));
    qToBigEndian<quint32>(quint32(png.size() + 8), entry.data() + 4);
    entry.append(png);
    QByteArray file("icns", 4);
    file.append(QByteArray(4, '\0'));
    qToBigEndian<quint32>(quint32(entry.size() + 8), file.data() + 4);
    file.append(entry);
    return file;
}

// The picture the test bundle's icon file holds: an orange disc on white.
inline QImage testIconImage()
{
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 128, 0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(8, 8, 112, 112));
    return image;
}

// "Sendalo.app" in a temporary folder, made the main bundle: CFBundleExecutable
// "Sendalo", CFBundleVersion "1.2.3", CFBundleIconFile "Sendalo.icns", and the icon
// files "Sendalo.icns" and "sendalo.icns".
class TestBundle {
public:
    TestBundle()
    {
        const QString app = dir_.path() + "/Sendalo.app";
        QDir().mkpath(app + "/Contents/Resources");
        QDir().mkpath(app + "/Contents/MacOS");
        QFile info(app + "/Contents/Info.plist");
        if (info.open(QIODevice::WriteOnly))
            info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<plist version=\"1.0\">\n<dict>\n"
                       "  <key>CFBundleExecutable</key><string>Sendalo</string>\n"
                       "  <key>CFBundleName</key><string>Sendalo</string>\n"
                       "  <key>CFBundleVersion</key><string>1.2.3</string>\n"
                       "  <key>CFBundleIconFile</key><string>Sendalo.icns</string>\n"
                       "</dict>\n</plist>\n");
        for (const char* name : {"Sendalo.icns", "sendalo.icns"}) {
            QFile icon(app + "/Contents/Resources/" + name);
            if (icon.open(QIODevice::WriteOnly))
                icon.write(icnsWithPng(testIconImage()));
        }
        Bundle::setMainBundlePath(app.toStdString());
    }
    ~TestBundle() { Bundle::setMainBundlePath({}); }
    TestBundle(const TestBundle&) = delete;
    TestBundle& operator=(const TestBundle&) = delete;

private:
    QTemporaryDir dir_;
};

// Removes the screenshots a test program will make, so an earlier run's cannot pass.
inline void forgetScreenshots(const QStringList& names)
{
    QDir().mkpath(kScreenshots);
    for (const QString& name : names)
        QFile::remove(kScreenshots + "/" + name);
}

// A picture that shows something: more than a handful of colours.
inline bool showsSomething(const QImage& image)
{
    if (image.isNull() || image.width() < 16 || image.height() < 16)
        return false;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 8)
                return true;
        }
    return false;
}

// Saves what `widget` shows as <screenshots>/<name>, and checks the file as a person
// would find it: there, and not blank.
inline bool saveScreenshot(QWidget* widget, const QString& name)
{
    QApplication::processEvents();
    const QString path = kScreenshots + "/" + name;
    if (!widget->grab().save(path, "PNG"))
        return false;
    return showsSomething(QImage(path));
}

inline void verifyScreenshots(const QStringList& names)
{
    for (const QString& name : names) {
        const QImage image(kScreenshots + "/" + name);
        QVERIFY2(!image.isNull(), qPrintable(name + " is missing"));
        QVERIFY2(showsSomething(image), qPrintable(name + " is blank"));
    }
}

// The visible window of class T named `name`, once the event loop has shown it.
template <class T>
T* waitForWindow(const QString& name, int timeoutMs = 60000)
{
    T* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<T*>(widget);
                    window && window->objectName() == name && window->isVisible()) {
                    found = window;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

// A click on a check box lands on its box, not in the empty width a layout gives it.
inline void tick(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

} // namespace guitest
