// The application's own windows, offscreen: the drag view with constructed drag and drop
// events (paths handed over, highlight on enter and off on leave, a drag that may not be
// copied refused), the drag window's menu item, the menu's commands, the about window
// with the bundle's name, version and icon file (Apple icon files read by our own reader),
// and the open panel choosing files and folders together.
#include "about_window.h"
#include "app_images.h"
#include "drag_window.h"
#include "main_menu.h"
#include "open_panel.h"

#include "gui_test_support.h"

#include <QAction>
#include <QFileSystemModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>

#include <map>

// moc would take a using-directive's namespace for the test class's own.
using guitest::icnsWithPng;
using guitest::TestBundle;
using guitest::forgetScreenshots;
using guitest::saveScreenshot;
using guitest::verifyScreenshots;

namespace {

// Each name matches one saveScreenshot call in the tests below; a new picture has to be added in
// both places.
const QStringList kScreenshotNames = {
    "drag_window.png", "drag_window_highlighted.png", "main_menu.png",
    "about_window.png", "open_panel.png",
};

using Paths = std::vector<std::string>;

// The planes of a run-length entry: runs of three or more repeat a byte, shorter stretches
// are copied.
QByteArray packPlane(const QByteArray& plane)
{
    // A control byte of 0x80 or more means a run of that value minus 125 bytes, and a smaller one
    // means a stretch of that value plus 1. So 256 bytes of 200 become 0xFF 200 (130 times) and
    // 0xFB 200 (126 times), 4 bytes in all.
    QByteArray packed;
    int at = 0;
    while (at < plane.size()) {
        int run = 1;
        // 130 is the longest run a control byte can hold: 0x80 + 130 - 3 is 0xFF.
        while (at + run < plane.size() && run < 130 && plane[at + run] == plane[at])
            ++run;
        if (run >= 3) {
            packed.append(char(0x80 + run - 3));
            packed.append(plane[at]);
            at += run;
            continue;
        }
        int literal = 0;
        // 128 is the longest stretch, with 127 as its control byte; one more would read as a run.
        while (at + literal < plane.size() && literal < 128) {
            const int i = at + literal;
            // The stretch stops where three equal bytes begin, while a pair stays in it. This
            // cannot happen on the first byte, since a run of three there was packed above, so
            // literal is at least 1 and the loop moves on.
            if (i + 2 < plane.size() && plane[i] == plane[i + 1] && plane[i] == plane[i + 2])
                break;
            ++literal;
        }
        packed.append(char(literal - 1));
        packed.append(plane.mid(at, literal));
        at += literal;
    }
    return packed;
}

// An entry is a four-letter type, a big-endian length and the data. Only the first four characters
// of type are used.
QByteArray icnsEntry(const char* type, const QByteArray& data)
{
    QByteArray entry(type, 4);
    entry.append(QByteArray(4, '\0'));
    // The length counts the 8 header bytes as well, so 256 bytes of mask give 264.
    qToBigEndian<quint32>(quint32(data.size() + 8), entry.data() + 4);
    entry.append(data);
    return entry;
}

QByteArray icnsFile(const QList<QByteArray>& entries)
{
    QByteArray file("icns", 4);
    file.append(QByteArray(4, '\0'));
    for (const QByteArray& entry : entries)
        file.append(entry);
    // The total length includes the header and can be written only after the entries are in place.
    qToBigEndian<quint32>(quint32(file.size()), file.data() + 4);
    return file;
}

} // namespace

// The tests share the bundle and the folder of items, which they only read. Each test makes its
// own windows, so the order in which they run does not matter to them.
class WindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        forgetScreenshots(kScreenshotNames);
        QVERIFY(items_.isValid());
        QVERIFY(QDir(items_.path()).mkpath("Folder"));
        QFile file(items_.path() + "/photo.jpg");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
        file.close();
        // The link gives the open panel a third entry that leads to a file already in the folder.
        QVERIFY(QFile::link(items_.path() + "/photo.jpg", items_.path() + "/link to photo"));
    }

    void cleanupTestCase() { verifyScreenshots(kScreenshotNames); }

    // Accepted and highlighted are separate columns because a drag can light the frame and still
    // be refused. Delivered holds the paths expected after the drop and stays empty for refused
    // drags.
    void theDragViewTakesCopiesOfFiles_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("textOnly");
        QTest::addColumn<int>("actions");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("highlighted");
        QTest::addColumn<QStringList>("delivered");

        const QString dir = items_.path();
        // The folder's address ends in a slash, but its path must be handed over without one.
        QTest::newRow("a file and a folder")
            << QList<QUrl>{QUrl::fromLocalFile(dir + "/photo.jpg"),
                           QUrl::fromLocalFile(dir + "/Folder/")}
            << false << int(Qt::CopyAction | Qt::MoveAction) << true << true
            << QStringList{dir + "/photo.jpg", dir + "/Folder"};
        // The frame shows, but a source that forbids copying is refused.
        QTest::newRow("copying forbidden")
            << QList<QUrl>{QUrl::fromLocalFile(dir + "/photo.jpg")} << false
            << int(Qt::MoveAction | Qt::LinkAction) << false << true << QStringList{};
        QTest::newRow("a web address")
            << QList<QUrl>{QUrl("https://example.com/photo.jpg")} << false
            << int(Qt::CopyAction) << false << false << QStringList{};
        QTest::newRow("plain text") << QList<QUrl>{} << true << int(Qt::CopyAction) << false
                                    << false << QStringList{};
    }

    // Sends the view enter, move and leave, then enter again and drop, checking the answer and the
    // frame on the way. The events are built by hand and sendEvent delivers them at once, so no
    // real drag is needed.
    void theDragViewTakesCopiesOfFiles()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, textOnly);
        QFETCH(int, actions);
        QFETCH(bool, accepted);
        QFETCH(bool, highlighted);
        QFETCH(QStringList, delivered);

        DragWindow window;
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DragView* view = window.dragView();
        std::vector<Paths> handedOver;
        // Each call adds one entry, so the size shows that two dropped items arrive in a single
        // call.
        view->setStartConnection([&](const Paths& paths) { handedOver.push_back(paths); });

        // The events keep only a pointer to this data, so it has to live until the drop has been
        // handled.
        QMimeData data;
        if (textOnly)
            data.setText("photo.jpg");
        else
            data.setUrls(urls);
        const auto dropActions = Qt::DropActions(actions);
        const QPoint centre = view->rect().center();

        QDragEnterEvent enter(centre, dropActions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        // Accepting is not enough: the action must be a copy, even where the source offers a move
        // as well.
        QCOMPARE(enter.isAccepted() && enter.dropAction() == Qt::CopyAction, accepted);
        QCOMPARE(view->isHighlighted(), highlighted);
        QDragMoveEvent move(centre, dropActions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QCOMPARE(move.isAccepted(), accepted);

        // The frame is drawn in the highlight colour at the view's edge.
        const QColor frame = view->palette().color(QPalette::Active, QPalette::Highlight);
        // The pixel lies 2 in from the left edge and halfway down, on the frame when it is drawn.
        // Without a highlight the colour there must differ.
        QImage drawn = view->grab().toImage();
        QCOMPARE(QColor(drawn.pixel(2, view->height() / 2)) == frame, highlighted);
        if (highlighted && accepted)
            QVERIFY(saveScreenshot(&window, "drag_window_highlighted.png"));

        // Leaving takes the frame away.
        QDragLeaveEvent leave;
        QApplication::sendEvent(view, &leave);
        QVERIFY(!view->isHighlighted());
        drawn = view->grab().toImage();
        QVERIFY(QColor(drawn.pixel(2, view->height() / 2)) != frame);

        // The leave ended the first drag, so the view is entered again and is highlighted, where
        // the row allows it, before the drop.
        QApplication::sendEvent(view, &enter);
        QDropEvent drop(QPointF(centre), dropActions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
        QCOMPARE(drop.isAccepted(), accepted);
        // A drop takes the frame away whether or not it was accepted.
        QVERIFY(!view->isHighlighted());
        Paths expected;
        for (const QString& path : delivered)
            expected.push_back(path.toStdString());
        if (accepted) {
            QCOMPARE(handedOver.size(), size_t(1));
            QCOMPARE(handedOver[0], expected);
            QCOMPARE(view->dragedFiles(), expected);
        } else {
            QVERIFY(handedOver.empty());
            QVERIFY(view->dragedFiles().empty());
        }
    }

    void theDragWindowShowsItsText()
    {
        DragWindow window;
        // The menu needs no commands here. It is attached before the window is shown, so the
        // picture includes the menu bar.
        MainMenu menu(MainMenuCommands{}, &window);
        menu.attachTo(&window);
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* text = window.findChild<QLabel*>("mTextView");
        QVERIFY(text);
        QCOMPARE(text->text(), QString("Drag files here to start uploading"));
        QVERIFY(text->font().bold());
        QCOMPARE(text->font().pointSizeF(), 22.0);
        QCOMPARE(window.windowTitle(), QString("Sendalo"));
        QVERIFY(saveScreenshot(&window, "drag_window.png"));
    }

    // The item's text has to follow the window's state whichever way it changes: through the item
    // itself, through showWindow or through close.
    void theMenuItemFollowsTheDragWindow()
    {
        DragWindow window;
        MainMenu menu(MainMenuCommands{}, &window);
        QAction* item = menu.showDragWindowAction();
        QCOMPARE(item->text(), QString("Show Drag Window"));

        item->trigger();
        QVERIFY(window.isVisible());
        QCOMPARE(item->text(), QString("Hide Drag Window"));
        item->trigger();
        QVERIFY(!window.isVisible());
        QCOMPARE(item->text(), QString("Show Drag Window"));

        // Shown at start-up, and closed by its close box.
        window.showWindow();
        QCOMPARE(item->text(), QString("Hide Drag Window"));
        window.close();
        QCOMPARE(item->text(), QString("Show Drag Window"));
        item->trigger();
        QVERIFY(window.isVisible());
        window.close();
    }

    void theMenuCallsTheCommands()
    {
        std::map<std::string, int> calls;
        // Makes a command that counts its own calls. The name is copied into the command, while
        // the map is shared by reference and so is declared before the menus.
        auto count = [&calls](const char* name) { return [&calls, name] { ++calls[name]; }; };
        // The commands are filled by position, so this order has to match the members of
        // MainMenuCommands.
        MainMenuCommands commands{count("open"),     count("preferences"), count("about"),
                                  count("showLog"),  count("clearLog"),    count("quit")};
        DragWindow window;
        MainMenu menu(commands, &window);
        const std::pair<QAction*, const char*> items[] = {
            {menu.openAction(), "open"},       {menu.preferencesAction(), "preferences"},
            {menu.aboutAction(), "about"},     {menu.showLogAction(), "showLog"},
            {menu.clearLogAction(), "clearLog"}, {menu.quitAction(), "quit"}};
        for (auto [action, name] : items) {
            QVERIFY2(action->isEnabled(), name);
            action->trigger();
            // Exactly one call: a second would mean the action was connected twice.
            QVERIFY2(calls[name] == 1, name);
        }
        QCOMPARE(calls.size(), size_t(6));
        QCOMPARE(menu.openAction()->text(), QString("Open..."));
        QCOMPARE(menu.preferencesAction()->text(), QString("Preferences..."));
        QCOMPARE(menu.showLogAction()->text(), QString("Show Log"));
        QCOMPARE(menu.clearLogAction()->text(), QString("Clear Log"));

        // A command the application does not offer cannot be chosen.
        MainMenu partial(MainMenuCommands{count("open"), {}, {}, {}, {}, {}}, nullptr);
        QVERIFY(partial.openAction()->isEnabled());
        QVERIFY(!partial.clearLogAction()->isEnabled());
        QVERIFY(!partial.showDragWindowAction()->isEnabled());

        // The menus on a window's bar.
        menu.attachTo(&window);
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* bar = window.findChild<QMenuBar*>();
        QVERIFY(bar);
        QCOMPARE(bar->actions().size(), 3);
        QMenu* windowMenu = bar->actions()[2]->menu();
        QVERIFY(windowMenu->actions().contains(menu.showDragWindowAction()));
        // popup returns at once, whereas exec would wait for a choice and the picture could not be
        // taken.
        windowMenu->popup(window.mapToGlobal(QPoint(20, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(windowMenu));
        QVERIFY(saveScreenshot(windowMenu, "main_menu.png"));
        windowMenu->hide();
    }

    void theAboutWindowShowsTheBundle()
    {
        // The name and version expected below are those of the test bundle, held by bundle_ while
        // the tests run.
        AboutWindow about;
        about.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.findChild<QLabel*>("mApplacationName")->text(), QString("Sendalo"));
        QCOMPARE(about.findChild<QLabel*>("mApplicationVersion")->text(),
                 QString("Version 1.2.3"));
        // The picture is the bundle's icon file: the test bundle's orange disc.
        const QImage icon = about.findChild<QLabel*>("mImageView")->pixmap().toImage();
        QVERIFY(!icon.isNull());
        // The middle pixel lies well inside the disc, away from its edge.
        const QColor centre = icon.pixelColor(icon.width() / 2, icon.height() / 2);
        QCOMPARE(centre.red(), 255);
        QCOMPARE(centre.green(), 128);
        QCOMPARE(centre.blue(), 0);
        QVERIFY(saveScreenshot(&about, "about_window.png"));
    }

    void appleIconFilesAreRead()
    {
        // A 16 x 16 run-length entry with its mask: red all 200, green 0 then 100,
        // blue counting up (copied literally), the first pixel transparent.
        QByteArray red(256, char(200)), green(256, 0), blue(256, 0), mask(256, char(255));
        // 128 pixels are eight rows of 16, so green is 0 in the upper half and 100 in the lower.
        for (int i = 0; i < 256; ++i) {
            if (i >= 128)
                green[i] = 100;
            blue[i] = char(i);
        }
        mask[0] = 0;
        // The planes are packed one after another, not pixel by pixel. Red and green take 4 bytes
        // each, and blue, with no repeats, takes two stretches of 129, so 266 bytes stand for 768.
        const QByteArray planes = packPlane(red) + packPlane(green) + packPlane(blue);
        QVERIFY(planes.size() < 3 * 256); // runs were packed
        const QByteArray small = icnsFile({icnsEntry("is32", planes), icnsEntry("s8mk", mask)});
        QImage image = appimages::imageFromIcnsData(small);
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(QColor(image.pixel(5, 0)), QColor(200, 0, 5));
        // Pixel (8, 12) is number 12 * 16 + 8 = 200, so its blue is 200 and its green comes from
        // the lower half.
        QCOMPARE(QColor(image.pixel(8, 12)), QColor(200, 100, 200));
        QCOMPARE(qAlpha(image.pixel(8, 12)), 255);

        // The largest picture wins, whatever its kind.
        QImage big(32, 32, QImage::Format_ARGB32);
        big.fill(Qt::blue);
        QByteArray withPng = icnsWithPng(big, "ic05");
        // Skipping 8 bytes drops the file header and leaves the entry, which can then follow the
        // small picture in a new file.
        withPng = icnsFile({icnsEntry("is32", planes), withPng.mid(8)});
        image = appimages::imageFromIcnsData(withPng);
        QCOMPARE(image.size(), QSize(32, 32));
        QCOMPARE(QColor(image.pixel(3, 3)), QColor(Qt::blue));

        // Damaged files give no picture, and reading them stays inside the data.
        QVERIFY(appimages::imageFromIcnsData(icnsFile({icnsEntry("is32", planes.left(20))}))
                    .isNull());
        // The length is given because the text contains zero bytes. The file states its true size,
        // 0x14 or 20, but its entry claims 0x7fffffff bytes where only 4 of data follow.
        const QByteArray entryPastTheEnd("icns\0\0\0\x14" "is32\x7f\xff\xff\xff" "\x80\x01\x02\x03",
                                         20);
        QVERIFY(appimages::imageFromIcnsData(entryPastTheEnd).isNull());
        QVERIFY(appimages::imageFromIcnsData("not an icon").isNull());
    }

    void theOpenPanelChoosesFilesAndFolders()
    {
        OpenPanel panel(nullptr, items_.path());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.folder(), items_.path());
        auto* view = panel.findChild<QTreeView*>("items");
        QVERIFY(view);
        // The file model reads the folder in the background, so the rows arrive some time after
        // the panel is shown. The wait ends as soon as the folder, the file and the link are
        // there.
        QVERIFY(QTest::qWaitFor(
            [&] { return view->model()->rowCount(view->rootIndex()) == 3; }, 60000));
        auto* open = panel.findChild<QPushButton*>("openButton");
        // With nothing selected there is nothing to open.
        QVERIFY(!open->isEnabled());
        view->selectAll();
        QVERIFY(open->isEnabled());
        QVERIFY(saveScreenshot(&panel, "open_panel.png"));

        // A link counts as the file it points at, once.
        Paths chosen = panel.selectedPaths();
        // The order of the selection is not part of the check. The expected list is written in
        // sorted order, capitals first.
        std::sort(chosen.begin(), chosen.end());
        const Paths expected = {(items_.path() + "/Folder").toStdString(),
                                (items_.path() + "/photo.jpg").toStdString()};
        QCOMPARE(chosen, expected);
    }

private:
    TestBundle bundle_;
    QTemporaryDir items_;
};

QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
