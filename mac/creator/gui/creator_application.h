// Sendalo Creator with its windows: the menu bar (New Uploader..., Preferences..., About,
// Home Page, Quit) over AppDelegate, the preferences and About windows.
#pragma once

#include <QObject>

#include <memory>

#include "app_delegate.h"

class QAction;
class QMenu;
class QMenuBar;

// The user interface the delegate drives: the Creator's own windows and the browser.
class QtCreatorUI : public CreatorUI {
public:
    void showPreferencesWindow() override;
    void showAboutWindow() override;
    bool openURL(const std::string& url) override;
};

class CreatorMenu : public QObject {
    Q_OBJECT
public:
    explicit CreatorMenu(AppDelegate& delegate, QObject* parent = nullptr);
    ~CreatorMenu() override;

    // The bar of its own (on macOS the global menu bar; elsewhere a small window that
    // carries the menus).
    QMenuBar* menuBar() const { return bar_.get(); }
    QAction* newUploaderAction() const { return newUploader_; }
    QAction* preferencesAction() const { return preferences_; }
    QAction* aboutAction() const { return about_; }
    QAction* homePageAction() const { return homePage_; }
    QAction* quitAction() const { return quit_; }

    // Every item enabled as the delegate's validateMenuItem says; run whenever a menu opens.
    void validateMenuItems();

private:
    QAction* addItem(QMenu* menu, const QString& title, void (CreatorMenu::*)());
    void newUploader();
    void preferences();
    void about();
    void homePage();
    void quit();

    AppDelegate& delegate_;
    std::unique_ptr<QMenuBar> bar_;
    QAction* newUploader_ = nullptr;
    QAction* preferences_ = nullptr;
    QAction* about_ = nullptr;
    QAction* homePage_ = nullptr;
    QAction* quit_ = nullptr;
};

// Runs the Creator until it quits; the process's exit status.
int runCreatorApplication(int argc, char** argv);
