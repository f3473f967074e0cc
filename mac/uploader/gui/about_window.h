// The about window: the application's icon, its name (the bundle's "CFBundleExecutable")
// and "Version " with the bundle's "CFBundleVersion". One per application, shown again
// with showWindow.
#pragma once

#include <QWidget>

class QLabel;

class AboutWindow : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);

    // Reads the bundle again, centres the window on the screen and brings it to the front.
    void showWindow();

private:
    void awakeFromNib();

    QLabel* mImageView = nullptr;
    QLabel* mApplacationName = nullptr;
    QLabel* mApplicationVersion = nullptr;
};
