// The Creator's own windows offscreen: the preferences window with its notice sheet, OK
// and Cancel; the About window from the built bundle; the link text view's links, cursor
// and clicks; the menu's enabling. PNGs of the preferences window, the notice and the
// About window go to screenshots/.
#include "app_delegate.h"
#include "creator_about_window.h"
#include "creator_application.h"
#include "creator_preferences_controller.h"
#include "creator_preferences_window.h"
#include "link_text_view.h"

#include "bundle.h"
#include "custom_alert_controller.h"
#include "gui_test_support.h"
#include "preferences.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <functional>

using guitest::forgetScreenshots;
using guitest::saveScreenshot;
using guitest::tick;
using guitest::verifyScreenshots;

namespace {

const QStringList kScreenshotNames = {
    "creator_preferences_window.png",
    "creator_preferences_notice.png",
    "creator_about_window.png",
};
constexpr const char* kDomain = "org.sendalo.tests.CreatorPreferencesWindow";

// Runs `act` on the notice once its modal loop shows it; what `act` leaves open is closed,
// so a failed check cannot hang the test. Counts the notices seen.
int noticesSeen = 0;
void onceNoticeShown(std::function<void(QDialog*)> act, int attempts = 500)
{
    QTimer::singleShot(0, [=] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget);
                dialog && dialog->objectName() == "customAlert" && dialog->isVisible()) {
                ++noticesSeen;
                act(dialog);
                if (dialog->isVisible())
                    dialog->done(0);
                return;
            }
        if (attempts > 0)
            onceNoticeShown(act, attempts - 1);
    });
}

class RecordingUI : public CreatorUI {
public:
    void showPreferencesWindow() override {}
    void showAboutWindow() override {}
    bool openURL(const std::string&) override { return true; }
};

} // namespace

// Receives the addresses the link view asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void openUrl(const QUrl& url) { opened.append(url); }
};

class ApplicationWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(config_.isValid());
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
        Bundle::setMainBundlePath(CREATOR_APP);
        forgetScreenshots(kScreenshotNames);
    }

    void cleanupTestCase()
    {
        verifyScreenshots(kScreenshotNames);
        Bundle::setMainBundlePath({});
    }

    void preferencesNoticeOkAndCancel()
    {
        {
            XCreatorPreferences stored(kDomain);
            stored.setIsShowOnStartup(true);
            stored.setUseMetallicStyle(false);
            QVERIFY(stored.savePreferences());
        }
        XCreatorPreferences settings(kDomain);
        CreatorPreferencesController controller(settings);
        CreatorPreferencesWindow window(controller);
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.showWindowOnStartupButton()->isChecked());
        QVERIFY(!window.useMetallicButton()->isChecked());
        QVERIFY(saveScreenshot(&window, "creator_preferences_window.png"));

        // Away from the stored style: the notice, as a sheet on the window.
        noticesSeen = 0;
        QString message;
        onceNoticeShown([&](QDialog* notice) {
            QVERIFY(notice->isModal());
            QCOMPARE(notice->parentWidget(), &window);
            message = notice->findChild<QLabel*>("mMessageTextView")->text();
            QVERIFY(saveScreenshot(notice, "creator_preferences_notice.png"));
            auto* ok = notice->findChild<QPushButton*>("mDefaultButton");
            QCOMPARE(ok->text(), QString("OK"));
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        tick(window.useMetallicButton());
        QCOMPARE(noticesSeen, 1);
        QCOMPARE(message, QString(CreatorPreferencesController::kNoticeMessage));
        QVERIFY(window.useMetallicButton()->isChecked());

        // Back to the stored value: no notice.
        onceNoticeShown([](QDialog*) {}, 20);
        tick(window.useMetallicButton());
        QTest::qWait(50);
        QCOMPARE(noticesSeen, 1);

        // Cancel after changing the start-up box: nothing stored; the box as left next time.
        tick(window.showWindowOnStartupButton());
        QTest::mouseClick(window.cancelButton(), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        QVERIFY(XCreatorPreferences(kDomain).isShowOnStartup());
        window.showWindow();
        QVERIFY(!window.showWindowOnStartupButton()->isChecked());

        // OK stores both boxes.
        onceNoticeShown([](QDialog* notice) { notice->done(alertcode::Stop); });
        tick(window.useMetallicButton());
        QCOMPARE(noticesSeen, 2);
        QTest::mouseClick(window.okButton(), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        XCreatorPreferences next(kDomain);
        QVERIFY(!next.isShowOnStartup());
        QVERIFY(next.getUseMetallicStyle());
    }

    void aboutWindowFromTheBundle()
    {
        QtCreatorUI ui;
        ui.showAboutWindow();
        CreatorAboutWindow* about = CreatorAboutWindow::current();
        QVERIFY(about);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QCOMPARE(about->findChild<QLabel*>("mApplacationName")->text(), QString("Sendalo Creator"));
        const QString version = QString::fromStdString(
            Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion"));
        QVERIFY(!version.isEmpty());
        QCOMPARE(about->findChild<QLabel*>("mApplicationVersion")->text(), "Version " + version);
        QVERIFY(!about->findChild<QLabel*>("mImageView")->pixmap().isNull());
        QVERIFY(saveScreenshot(about, "creator_about_window.png"));

        // Shown again: a new window from the layout.
        ui.showAboutWindow();
        QVERIFY(CreatorAboutWindow::current() != about || !about->isVisible());
        CreatorAboutWindow::current()->close();
    }

    void linkViewMarksOpensAndPointsAtLinks()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("http", &catcher, "openUrl");
        TextViewWithLinks view;
        view.resize(400, 120);
        view.setTextWithLinks("Visit http://a.example/x and http://b.example");
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(int(view.links().size()), 2);
        QCOMPARE(view.toPlainText(), QString("Visit http://a.example/x and http://b.example"));

        const auto formatAt = [&](int position) {
            QTextCursor cursor(view.document());
            cursor.setPosition(position + 1);
            return cursor.charFormat();
        };
        QVERIFY(!formatAt(0).isAnchor());
        QVERIFY(formatAt(6).isAnchor());
        QCOMPARE(formatAt(6).anchorHref(), QString("http://a.example/x"));
        QVERIFY(formatAt(6).fontUnderline());
        QCOMPARE(formatAt(6).foreground().color(), QColor(Qt::blue));
        QVERIFY(!formatAt(25).isAnchor()); // the blank after the first address

        // Over a link: the finger made from the bundle's image; elsewhere not.
        QTextCursor inLink(view.document());
        inLink.setPosition(10);
        const QPoint linkPoint = view.cursorRect(inLink).center();
        QTest::mouseMove(view.viewport(), linkPoint);
        QCOMPARE(view.viewport()->cursor().shape(), Qt::BitmapCursor);
        QCOMPARE(view.viewport()->cursor().hotSpot(), QPoint(0, 0));
        QTest::mouseMove(view.viewport(), QPoint(view.viewport()->width() - 5,
                                                 view.viewport()->height() - 5));
        QVERIFY(view.viewport()->cursor().shape() != Qt::BitmapCursor);

        // A delegate's cursor wins.
        view.setCursorDelegate([](const QString& link, int, QCursor& cursor) {
            cursor = QCursor(link.contains("a.example") ? Qt::CrossCursor : Qt::ArrowCursor);
            return true;
        });
        QTest::mouseMove(view.viewport(), linkPoint);
        QCOMPARE(view.viewport()->cursor().shape(), Qt::CrossCursor);

        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, linkPoint);
        QTRY_COMPARE(catcher.opened.size(), 1);
        QCOMPARE(catcher.opened.front(), QUrl("http://a.example/x"));
        QDesktopServices::unsetUrlHandler("http");
    }

    void newUploaderFollowsTheDefinitionWindow()
    {
        RecordingUI ui;
        AppDelegate delegate(ui);
        CreatorMenu menu(delegate);
        menu.validateMenuItems();
        QVERIFY(!menu.newUploaderAction()->isEnabled());
        QVERIFY(menu.preferencesAction()->isEnabled());
        QVERIFY(menu.aboutAction()->isEnabled());
        QVERIFY(menu.homePageAction()->isEnabled());
        QVERIFY(menu.quitAction()->isEnabled());

        int shown = 0;
        bool visible = false;
        AppDelegate::registerDefinitionWindow({[&] { ++shown; visible = true; },
                                               [&] { return visible; }});
        menu.validateMenuItems();
        QVERIFY(menu.newUploaderAction()->isEnabled());
        menu.newUploaderAction()->trigger();
        QCOMPARE(shown, 1);
        // Visible now: the item is off, and a shortcut does not reach it either.
        menu.validateMenuItems();
        QVERIFY(!menu.newUploaderAction()->isEnabled());
        menu.newUploaderAction()->setEnabled(true); // as a stale menu would have it
        menu.newUploaderAction()->trigger();
        QCOMPARE(shown, 1);
        AppDelegate::unregisterDefinitionWindow();
    }

private:
    QTemporaryDir config_;
};

QTEST_MAIN(ApplicationWindowsTest)
#include "application_windows_test.moc"
