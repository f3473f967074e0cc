// The job's sheets driven by clicks and keys, offscreen: the custom alert (buttons laid
// out from the alert's model, their codes, apply to all, Escape), the name panel, the
// proxy login panel and the comment panel (list and tree, apply to all). Each is saved as
// a PNG for a person to look at.
#include "comment_panel_dialog.h"
#include "copy_instructions_data_source.h"
#include "create_file_panel_controller.h"
#include "create_file_panel_dialog.h"
#include "custom_alert_dialog.h"
#include "proxy_login_dialog.h"
#include "proxy_login_window_controller.h"

#include "gui_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
// moc would take a using-directive's namespace for the test class's own.
using guitest::TestBundle;
using guitest::forgetScreenshots;
using guitest::saveScreenshot;
using guitest::verifyScreenshots;
using guitest::tick;

namespace {

// These names are passed to saveScreenshot further down, four of them through the screenshot
// column of the alert table. A picture added to a test needs its name here as well, since
// initTestCase and cleanupTestCase work from this list.
const QStringList kScreenshotNames = {
    "alert_one_button.png",        "alert_try_again.png",     "alert_replace_resume.png",
    "alert_resume_disabled.png",   "alert_information.png",   "name_panel.png",
    "proxy_login_panel.png",       "comment_panel_list.png",  "comment_panel_tree.png",
};

// Finds a widget by object name and type at any depth below the parent. A base class will do for
// T, as with QWidget for mSegmentedControl.
template <class T> T* child(QObject* parent, const char* name)
{
    // Callers use the pointer straight away, so the warning is what puts the missing name into the
    // test log.
    T* found = parent->findChild<T*>(name);
    if (!found)
        qWarning("no %s", name);
    return found;
}

// Gives the first row whose text matches exactly, or -1. The number holds only until the list is
// filled again.
int rowOf(QListWidget* list, const QString& name)
{
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->text() == name)
            return row;
    return -1;
}

// Clicks the middle of the row with this text, as a user would, so that the list's own selection
// handling runs.
void clickRow(QListWidget* list, const QString& name)
{
    const int row = rowOf(list, name);
    // A missing name is recorded as a failure and returns from this helper before item(-1) could
    // give a null item. Only the helper is left; the calling test goes on.
    QVERIFY2(row >= 0, qPrintable(name));
    // The viewport takes the click because visualItemRect answers in the viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

// The names are sorted so that comparisons do not depend on the order in the list. The sort is
// case sensitive, capitals first, which is why the tests expect "B" before "f1".
QStringList rows(QListWidget* list)
{
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        names << list->item(row)->text();
    names.sort();
    return names;
}

// The cast gives QCOMPARE the same type on both sides when the count is compared with an int
// literal.
int selectedCount(QListWidget* list)
{
    return static_cast<int>(list->selectedItems().size());
}

// Looks only at the folder's direct entries and gives nullptr when none matches. A deeper file
// takes one call for each level, as init does for g inside B.
FileParamInfoPtr find(const FileParamInfo& folder, const std::string& name)
{
    for (const auto& entry : folder.childs())
        if (entry->fileName() == name)
            return entry;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. initTestCase and
// cleanupTestCase run once around the whole run, while init and cleanup run around each test
// function and each table row, so the alert tests also get the files they do not use.
class SheetsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        forgetScreenshots(kScreenshotNames);
        parent_.setWindowTitle("Upload 1");
        parent_.resize(460, 200);
        // The dialogs in most tests are opened on this window, and window modality needs a parent
        // to block.
        parent_.show();
    }

    void cleanupTestCase() { verifyScreenshots(kScreenshotNames); }

    // Fills the table for the function of the same name without _data. An empty title stands for a
    // button that must stay hidden.
    void alertButtonsEndWithTheirCodes_data()
    {
        // Four titles but only three codes: the resume button gets its code separately, from
        // alertcode::Resume.
        QTest::addColumn<QStringList>("titles"); // default, alternate, other, resume
        QTest::addColumn<QList<int>>("codes");   // default, alternate, other
        QTest::addColumn<bool>("resumeShown");
        QTest::addColumn<bool>("resumeEnabled");
        QTest::addColumn<bool>("applyToAllShown");
        // The object name of the button to click, looked up in the dialog when the row runs.
        QTest::addColumn<QString>("click");
        QTest::addColumn<int>("expectedCode");
        // The full width with four buttons is 560. The first row expects 560 - 138 = 422, since 3
        // * 92 / 2 is 138, and the second expects 560 - 92 = 468.
        QTest::addColumn<int>("expectedWidth");
        QTest::addColumn<QString>("screenshot");

        // One button: the three hidden ones narrow the window by half their widths.
        QTest::newRow("one button")
            << QStringList{"OK", "", "", ""} << QList<int>{4, -2, -2} << false << true << false
            << "mDefaultButton" << 4 << 560 - 3 * 92 / 2 << "alert_one_button.png";
        // Three buttons shown: the hidden resume button's width comes off in full.
        QTest::newRow("try again, ignore, stop")
            << QStringList{"Try Again", "Ignore", "Stop", ""} << QList<int>{5, 6, 4} << false
            << true << false << "mAlternateButton" << 6 << 560 - 92 << "alert_try_again.png";
        // The expected 10 is not among this row's codes: it has to arrive through
        // setReturnCodeForResumeButton.
        QTest::newRow("name clash with resume")
            << QStringList{"Replace", "Don't Replace", "Stop", "Resume"} << QList<int>{8, 9, 4}
            << true << true << true << "mResumeButton" << 10 << 560
            << "alert_replace_resume.png";
        // Here the resume button is shown but disabled. It still takes up its place, so the width
        // stays 560, and the other button goes on answering with its own code.
        QTest::newRow("stop from the other button")
            << QStringList{"Replace", "Don't Replace", "Stop", "Resume"} << QList<int>{8, 9, 4}
            << true << false << true << "mOtherButton" << 4 << 560 << "alert_resume_disabled.png";
    }

    // Builds the alert's model from the row, opens the dialog on it, checks the layout, clicks one
    // button and reads the answer from both the dialog and the model.
    void alertButtonsEndWithTheirCodes()
    {
        QFETCH(QStringList, titles);
        QFETCH(QList<int>, codes);
        QFETCH(bool, resumeShown);
        QFETCH(bool, resumeEnabled);
        QFETCH(bool, applyToAllShown);
        QFETCH(QString, click);
        QFETCH(int, expectedCode);
        QFETCH(int, expectedWidth);
        QFETCH(QString, screenshot);

        // A row that shows the check box runs twice, first leaving it clear and then ticking it,
        // to see both values reach the model.
        for (bool tickApplyToAll : {false, true}) {
            // A hidden check box cannot be clicked, so rows without it run only the first pass.
            if (tickApplyToAll && !applyToAllShown)
                continue;
            // Each pass makes a new alert, so a tick from one pass cannot carry over into the
            // next. The empty last argument means no information text.
            auto alert = CustomAlertController::customAlertWithMessageText(
                "The file \"photo.jpg\" already exists on the server.", titles[0].toStdString(),
                titles[1].toStdString(), titles[2].toStdString(), "");
            alert->setResumeText(titles[3].toStdString());
            alert->setVisibleResume(resumeShown);
            alert->setEnabledResume(resumeEnabled);
            alert->setVisibleApplyToAll(applyToAllShown);
            // The codes go in the order default, alternate, other, the same order as the first
            // three titles.
            alert->setReturnCodeForDefaultButton(codes[0], codes[1], codes[2]);
            alert->setReturnCodeForResumeButton(alertcode::Resume);

            // The dialog works on the alert's model. The alert is declared first and is therefore
            // destroyed after the dialog.
            CustomAlertDialog dialog(*alert, &parent_);
            // open() returns at once, unlike exec(), so the test itself can go on to look and
            // click.
            dialog.open();
            // Positions and visibility are read only after the window is exposed, when its layout
            // has been carried out.
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(dialog.windowModality(), Qt::WindowModal);
            QCOMPARE(dialog.width(), expectedWidth);

            // Shown buttons carry their titles, sit inside the window, right to left in the
            // order default, alternate, resume, other, and leave room for the check box.
            const char* names[] = {"mDefaultButton", "mAlternateButton", "mResumeButton",
                                   "mOtherButton"};
            // Titles 3 and 2 change places here because on screen the resume button stands between
            // the alternate and the other button.
            const QString expectedTitles[] = {titles[0], titles[1], titles[3], titles[2]};
            // The resume button needs both its flag and a title; the other three depend on their
            // titles alone.
            const bool expectedShown[] = {!titles[0].isEmpty(), !titles[1].isEmpty(),
                                          resumeShown && !titles[3].isEmpty(),
                                          !titles[2].isEmpty()};
            auto* applyToAll = child<QCheckBox>(&dialog, "mApplyToAllButton");
            QCOMPARE(applyToAll->isVisible(), applyToAllShown);
            // Walks from the window's right edge to the left. right() is x + width - 1, so buttons
            // may touch but not overlap: one at x 300 and 92 wide ends at 391, which passes
            // against an edge of 392.
            int leftEdge = dialog.width();
            for (int i = 0; i < 4; ++i) {
                auto* button = child<QPushButton>(&dialog, names[i]);
                QCOMPARE(button->isVisible(), expectedShown[i]);
                // A hidden button's position does not matter, and skipping it leaves leftEdge at
                // the last button shown.
                if (!expectedShown[i])
                    continue;
                QCOMPARE(button->text(), expectedTitles[i]);
                QVERIFY2(button->geometry().right() < leftEdge, names[i]);
                QVERIFY2(button->x() >= 0, names[i]);
                leftEdge = button->x();
            }
            // After the loop leftEdge is the x of the leftmost button shown, so the check box has
            // to end before it.
            if (applyToAllShown)
                QVERIFY(applyToAll->geometry().right() < leftEdge);
            // Checked for a hidden resume button too, since a widget's enabled state does not
            // depend on its being shown.
            QCOMPARE(child<QPushButton>(&dialog, "mResumeButton")->isEnabled(), resumeEnabled);

            auto* message = child<QLabel>(&dialog, "mMessageTextView");
            QVERIFY(message->font().bold());
            QCOMPARE(message->font().pointSizeF(), 12.0);

            // The picture is taken only in the first pass, so it is saved once for each row and
            // shows the check box clear.
            if (tickApplyToAll)
                tick(applyToAll);
            else
                QVERIFY(saveScreenshot(&dialog, screenshot));
            QTest::mouseClick(child<QPushButton>(&dialog, qPrintable(click)), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            // The code given to the clicked button becomes the dialog's result, and the tick is in
            // the model by the time the dialog has closed.
            QCOMPARE(dialog.result(), expectedCode);
            QCOMPARE(alert->isApplyToAll(), tickApplyToAll);
        }
    }

    void alertInformationAndEscape()
    {
        // Escape answers as Cancel where the alert offers it.
        auto alert = CustomAlertController::customAlertWithMessageText(
            "Do you want to stop uploading?", "Continue", "Stop", "Cancel",
            "Files already uploaded stay on the server unless you choose Delete. A long "
            "information text wraps and the window grows to show all of it.");
        // The codes belong to the buttons by position, not by title: here Continue answers Resume
        // and the third button carries Cancel, the answer expected from Escape below.
        alert->setReturnCodeForDefaultButton(alertcode::Resume, alertcode::Stop, alertcode::Cancel);
        CustomAlertDialog dialog(*alert, &parent_);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* information = child<QLabel>(&dialog, "mInformationTextView");
        QVERIFY(information->isVisible());
        QCOMPARE(information->font().pointSizeF(), 10.0);
        // The wrapped text has to end above the row of buttons, however far the window has grown.
        QVERIFY(information->geometry().bottom() <
                child<QPushButton>(&dialog, "mDefaultButton")->y());
        QVERIFY(saveScreenshot(&dialog, "alert_information.png"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), alertcode::Cancel);

        // Without a Cancel button, Escape does not answer.
        auto done = CustomAlertController::customAlertWithMessageText("Upload is complete.", "OK",
                                                                      "", "", "");
        // Only the first button has a title, and None fills the places of the two that stay
        // hidden.
        done->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::None, alertcode::None);
        CustomAlertDialog ok(*done, &parent_);
        ok.open();
        QVERIFY(QTest::qWaitForWindowExposed(&ok));
        QTest::keyClick(&ok, Qt::Key_Escape);
        // A plain QDialog closes on Escape through reject(), so staying open shows that the alert
        // handles the key itself.
        QVERIFY(ok.isVisible());
        QTest::keyClick(&ok, Qt::Key_Return); // the default button
        QVERIFY(!ok.isVisible());
        QCOMPARE(ok.result(), alertcode::Stop);
    }

    // runApplicationAlert returns only once it is answered, so whatever the test does to the
    // dialog has to be queued with timers before the call.
    void theApplicationsAlertAnswersTheButtonIndex()
    {
        // Start-up asks before any window exists: modal for the application, answered with
        // the index of the button.
        Qt::WindowModality modality = Qt::NonModal;
        QStringList shown;
        // Fires as soon as the alert's own event loop runs. The locals captured by reference are
        // still alive then, because this function is waiting inside the call.
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<CustomAlertDialog*>(widget);
                    dialog && dialog->isVisible()) {
                    // The findings are only noted here and compared after the call: a failing
                    // QCOMPARE inside the lambda would leave the lambda, not the test.
                    modality = dialog->windowModality();
                    for (const char* name : {"mDefaultButton", "mAlternateButton", "mOtherButton"})
                        if (auto* button = dialog->findChild<QPushButton*>(name);
                            button && !button->isHidden())
                            shown << button->text();
                    QTest::mouseClick(dialog->findChild<QPushButton*>("mAlternateButton"),
                                      Qt::LeftButton);
                }
        });
        // Should the click not land, the test ends instead of waiting for ever.
        QTimer::singleShot(60000, [] {
            // This lambda captures nothing, as it may fire after the test function has returned.
            // -99 is no button's index, so it cannot be taken for the expected answer.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<CustomAlertDialog*>(widget); dialog)
                    dialog->done(-99);
        });
        const int answer = CustomAlertDialog::runApplicationAlert(
            "Sendalo has found settings from a previous version on this machine. Would you "
            "like to keep the old settings?",
            "", {"OK", "Cancel"});
        // The index counts from 0 in the list of titles, so Cancel, the second, is 1.
        QCOMPARE(answer, 1);
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(shown, (QStringList{"OK", "Cancel"}));
    }

    void namePanelEnablesOKOnlyWithAName()
    {
        // The controller holds the name and the dialog edits it: the field starts from the
        // controller's name, and the tests read the outcome from the controller after the dialog
        // closes.
        CreateFilePanelController panel;
        panel.setFileName("Archive.zip");
        panel.setTitleText("Enter archive file name:");
        CreateFilePanelDialog dialog(panel, &parent_);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* name = child<QLineEdit>(&dialog, "mFileNameText");
        auto* ok = child<QPushButton>(&dialog, "mOKButton");
        QCOMPARE(child<QLabel>(&dialog, "mTitleText")->text(), QString("Enter archive file name:"));
        QCOMPARE(name->text(), QString("Archive.zip"));
        QVERIFY(ok->isEnabled());
        QVERIFY(saveScreenshot(&dialog, "name_panel.png"));

        // Clearing the field with a key press sends the change through the same path as typing,
        // which must disable OK.
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        QVERIFY(!ok->isEnabled());
        // Qt does not let a disabled button be clicked, so the dialog has to stay open.
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QTest::keyClick(name, Qt::Key_Return); // neither does Return take an empty name
        QVERIFY(dialog.isVisible());

        // The remembered extension is kept.
        QTest::keyClicks(name, "Delivery");
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), 1);
        // Only "Delivery" was typed; ".zip" comes from the name set before the dialog opened.
        QCOMPARE(panel.fileName(), std::string("Delivery.zip"));
    }

    void namePanelRefusesANameOutsideTheFolderAndAsksAgain()
    {
        CreateFilePanelController panel;
        panel.setFileName("Archive.zip");
        CreateFilePanelDialog dialog(panel, &parent_);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* name = child<QLineEdit>(&dialog, "mFileNameText");
        auto* message = child<QLabel>(&dialog, "mMessageText");
        QVERIFY(!message->isVisible());

        // The path part would lead out of the destination folder, so OK must leave the dialog
        // open, show the message and keep the controller's old name.
        name->setText("../Archive");
        QTest::mouseClick(child<QPushButton>(&dialog, "mOKButton"), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QVERIFY(message->isVisible());
        QVERIFY(message->text().contains("destination folder"));
        QCOMPARE(panel.fileName(), std::string("Archive.zip"));

        // The same dialog then takes a plain name, here through Return, so a refusal does not
        // block a later answer.
        name->setText("Delivery");
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), 1);
        QCOMPARE(panel.fileName(), std::string("Delivery.zip"));
    }

    void namePanelStopKeepsTheName()
    {
        // The Stop button and Escape must do the same. Each pass has its own controller and
        // dialog, so neither sees what the other typed.
        for (bool byEscape : {false, true}) {
            CreateFilePanelController panel;
            panel.setFileName("Comments.csv");
            panel.setTitleText("Enter comments file name:");
            CreateFilePanelDialog dialog(panel, &parent_);
            dialog.open();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // The field now differs from the controller's name, so the last check would notice if
            // the typed text were written back.
            QTest::keyClicks(child<QLineEdit>(&dialog, "mFileNameText"), "typed");
            if (byEscape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(child<QPushButton>(&dialog, "mStopButton"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), 0);
            QCOMPARE(panel.fileName(), std::string("Comments.csv"));
        }
    }

    // Opens two dialogs in turn on one controller. The first is cancelled and must leave the login
    // and password as they were; the second is confirmed and must store the new ones.
    void proxyLoginPanel()
    {
        ProxyLoginWindowController panel;
        panel.setProxyLogin("anna");
        panel.setProxyPassword("old");
        {
            ProxyLoginDialog dialog(panel, &parent_);
            dialog.open();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            auto* login = child<QLineEdit>(&dialog, "mLogin");
            auto* password = child<QLineEdit>(&dialog, "mPassword");
            QCOMPARE(login->text(), QString("anna"));
            QCOMPARE(password->text(), QString("old"));
            QCOMPARE(password->echoMode(), QLineEdit::Password);
            QVERIFY(!child<QCheckBox>(&dialog, "mSavePassword")->isChecked());
            QVERIFY(saveScreenshot(&dialog, "proxy_login_panel.png"));

            // Selecting first makes the typing replace the old login; otherwise the field could
            // hold both names.
            login->selectAll();
            QTest::keyClicks(login, "bob");
            password->selectAll();
            QTest::keyClicks(password, "s3cret");
            // What was typed must not show.
            QVERIFY(!password->displayText().contains("s3cret"));
            // The new login and password exist only in the dialog's fields at this point, and
            // Cancel must drop them.
            QTest::mouseClick(child<QPushButton>(&dialog, "mCancel"), Qt::LeftButton);
            QCOMPARE(dialog.result(), 0);
            QCOMPARE(panel.proxyLogin(), std::string("anna"));
            QCOMPARE(panel.proxyPassword(), std::string("old"));
        }
        ProxyLoginDialog dialog(panel, &parent_);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* login = child<QLineEdit>(&dialog, "mLogin");
        login->selectAll();
        QTest::keyClicks(login, "bob");
        auto* password = child<QLineEdit>(&dialog, "mPassword");
        password->selectAll();
        QTest::keyClicks(password, "s3cret");
        // The box was seen to start clear, so the tick found in the controller after OK comes from
        // this click.
        tick(child<QCheckBox>(&dialog, "mSavePassword"));
        QTest::mouseClick(child<QPushButton>(&dialog, "mOK"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), 1);
        QCOMPARE(panel.proxyLogin(), std::string("bob"));
        QCOMPARE(panel.proxyPassword(), std::string("s3cret"));
        QVERIFY(panel.isSavePassword());
    }

    // Folder A (f1, B/g) and file h.
    void init()
    {
        // The folder is shared by the whole run. Making the directories again does no harm, and
        // opening the files for writing empties them first, so each test starts with the same
        // contents.
        QVERIFY(items_.isValid());
        const fs::path root = items_.path().toStdString();
        fs::create_directories(root / "A/B");
        // The unnamed stream is closed at the end of its statement, so the contents are on disk
        // before initWithPath looks. The files hold 1, 2 and 3 bytes, which lets the size label
        // tell them apart.
        std::ofstream(root / "A/f1") << "1";
        std::ofstream(root / "A/B/g") << "22";
        std::ofstream(root / "h") << "333";
        a_ = FileParamInfo::initWithPath((root / "A").string());
        h_ = FileParamInfo::initWithPath((root / "h").string());
        // The tests count on this order: files_[0] is f1, files_[1] is g and files_[2] is h.
        files_ = {find(*a_, "f1"), find(*find(*a_, "B"), "g"), h_};
        panel_.setFileList(files_);
        // The file list names the three files without their folders, for the list view; the
        // directory list names the top entries A and h, from which the tree view starts. Both are
        // set before loadPanel.
        panel_.setDirList({a_, h_});
        panel_.loadPanel();
    }

    // With apply to all ticked, as the panel opens, the files are selected together and cannot be
    // picked one by one, and a single text goes to the three of them on Apply.
    void commentPanelAppliesOneCommentToAll()
    {
        CommentPanelDialog dialog(panel_, &parent_);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.browserColumns().size(), size_t(1));
        QListWidget* column = dialog.browserColumns()[0];
        QCOMPARE(rows(column), (QStringList{"f1", "g", "h"}));
        QCOMPARE(selectedCount(column), 3);
        QVERIFY(!column->isEnabled());
        QVERIFY(!child<QWidget>(&dialog, "mSegmentedControl")->isEnabled());
        QVERIFY(child<QCheckBox>(&dialog, "mApplyCommentsToAll")->isChecked());
        // 20-point rows with 16 x 16 icons.
        QCOMPARE(column->visualItemRect(column->item(0)).height(), FileInfoBrowserCell::kHeight);
        QCOMPARE(column->iconSize(), QSize(16, 16));
        QVERIFY(!column->item(0)->icon().isNull());

        QTest::keyClicks(child<QTextEdit>(&dialog, "mCommentsTextView"), "for print");
        QVERIFY(saveScreenshot(&dialog, "comment_panel_list.png"));
        QTest::mouseClick(child<QPushButton>(&dialog, "mApply"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), CopyInstructionsDataSource::kApply);
        for (const auto& file : files_) {
            QVERIFY(file->hasComment());
            QCOMPARE(file->comment(), std::string("for print"));
        }
    }

    // Follows one text field through several selections: leaving a file stores what was typed for
    // it, and coming back loads it again.
    void commentPanelTreeCommentsOneFileAtATime()
    {
        CommentPanelDialog dialog(panel_, &parent_);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The box starts ticked, so this click clears it, which frees the column and the switch
        // between list and tree.
        tick(child<QCheckBox>(&dialog, "mApplyCommentsToAll"));
        QVERIFY(dialog.browserColumns()[0]->isEnabled());
        QVERIFY(child<QWidget>(&dialog, "mSegmentedControl")->isEnabled());

        QTest::mouseClick(child<QToolButton>(&dialog, "treeSegment"), Qt::LeftButton);
        QCOMPARE(rows(dialog.browserColumns()[0]), (QStringList{"A", "h"}));

        // A folder opens its entries in the next column.
        clickRow(dialog.browserColumns()[0], "A");
        // The columns are asked for again after each click, since a click can add or remove one: A
        // opens a second column, and h leaves only the first.
        QCOMPARE(dialog.browserColumns().size(), size_t(2));
        QCOMPARE(rows(dialog.browserColumns()[1]), (QStringList{"B", "f1"}));
        clickRow(dialog.browserColumns()[1], "f1");
        // The folder stays selected in the first column while its entry is chosen.
        QCOMPARE(selectedCount(dialog.browserColumns()[0]), 1);
        QCOMPARE(child<QLabel>(&dialog, "mFileName")->text(), QString("f1"));
        QCOMPARE(child<QLabel>(&dialog, "mFileSize")->text(), QString("1"));
        auto* comment = child<QTextEdit>(&dialog, "mCommentsTextView");
        QTest::keyClicks(comment, "first");
        QVERIFY(saveScreenshot(&dialog, "comment_panel_tree.png"));

        // The next click keeps the typed text for f1 and shows h with an empty field.
        clickRow(dialog.browserColumns()[0], "h");
        QCOMPARE(dialog.browserColumns().size(), size_t(1));
        // The comment reaches the file as soon as another row is clicked, before Apply.
        QCOMPARE(files_[0]->comment(), std::string("first"));
        QCOMPARE(comment->toPlainText(), QString());
        QCOMPARE(child<QLabel>(&dialog, "mFileName")->text(), QString("h"));
        QCOMPARE(child<QLabel>(&dialog, "mFileSize")->text(), QString("3"));
        QTest::keyClicks(comment, "third");

        // Back on f1 its comment shows again.
        clickRow(dialog.browserColumns()[0], "A");
        clickRow(dialog.browserColumns()[1], "f1");
        QCOMPARE(comment->toPlainText(), QString("first"));
        clickRow(dialog.browserColumns()[0], "h");
        QCOMPARE(comment->toPlainText(), QString("third"));

        // h is still selected here with its text in the field. g was not selected at any time, so
        // it must end without a comment.
        QTest::mouseClick(child<QPushButton>(&dialog, "mApply"), Qt::LeftButton);
        QCOMPARE(dialog.result(), CopyInstructionsDataSource::kApply);
        QCOMPARE(files_[0]->comment(), std::string("first"));
        QVERIFY(!files_[1]->hasComment());
        QCOMPARE(files_[2]->comment(), std::string("third"));
    }

    void commentPanelCancelTakesCommentsAway()
    {
        for (bool byEscape : {false, true}) {
            // Set again in each pass, because cancelling the first takes it away. It shows that
            // Cancel removes comments from before the dialog opened, not just the text typed in
            // it.
            files_[0]->setComment("earlier");
            CommentPanelDialog dialog(panel_, &parent_);
            dialog.open();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::keyClicks(child<QTextEdit>(&dialog, "mCommentsTextView"), "never");
            // The key goes to the button, which has no use for Escape and passes it up to the
            // dialog.
            if (byEscape)
                QTest::keyClick(child<QPushButton>(&dialog, "mCancel"), Qt::Key_Escape);
            else
                QTest::mouseClick(child<QPushButton>(&dialog, "mCancel"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), CopyInstructionsDataSource::kCancel);
            for (const auto& file : files_)
                QVERIFY(!file->hasComment());
        }
    }

    // Runs after a failed test too. init then builds new file objects and fills a new panel, so
    // comments and selections do not reach the next test; the files on disk stay.
    void cleanup()
    {
        files_.clear();
        a_.reset();
        h_.reset();
        panel_ = CopyInstructionsDataSource();
    }

private:
    // Declared first, so it is set up before the other members and goes after them.
    TestBundle bundle_;
    // A widget can be a member because QTEST_MAIN creates the QApplication before the test object.
    QWidget parent_;
    QTemporaryDir items_;
    FileParamInfoPtr a_, h_;
    std::vector<FileParamInfoPtr> files_;
    CopyInstructionsDataSource panel_;
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included after it.
QTEST_MAIN(SheetsTest)
#include "sheets_test.moc"
