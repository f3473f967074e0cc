// The Creator's About window: icon, name and version as AboutWindowController reads them
// from the bundle. Built anew each time it is shown.
#pragma once

#include <QWidget>

#include "about_window_controller.h"

class QLabel;

class CreatorAboutWindow : public QWidget {
    Q_OBJECT
public:
    explicit CreatorAboutWindow(const AboutFields& fields, QWidget* parent = nullptr);

    // Replaces the window shown before with a new one: centred, key, in front.
    static CreatorAboutWindow* showWindow(const AboutFields& fields);
    // The window shown last (null before the first).
    static CreatorAboutWindow* current();

private:
    QLabel* mImageView = nullptr;
    QLabel* mApplacationName = nullptr;
    QLabel* mApplicationVersion = nullptr;
};
