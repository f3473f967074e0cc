// The build progress sheet over real Windows builds: the bar full at the end of a
// complete build; a failing build's alert shown on the open sheet; Cancel while packing a
// large installer stops the build and leaves no package.
#include "archive_panel_sheet.h"

#include "gui_test_support.h"
#include "installer_regions.h"
#include "preferences.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Writes a stand-alone installer template: "MZ", the padding, then the settings and icon regions
// that the build looks for. The padding sets the file's size, and with it how long packing takes.
std::string writeTemplate(const QTemporaryDir& dir, std::size_t padding)
{
    std::string body = "MZ" + std::string(padding, '\x90');
    // append returns body itself, so the 512 zero bytes land directly after each region and keep
    // the two apart.
    for (const installer::Bytes& region :
         {installer::settingsTemplateRegion(), installer::iconTemplateRegion()})
        body.append(region.begin(), region.end()) += std::string(512, '\0');
    const std::string path = (fs::path(dir.path().toStdString()) / "template.exe").string();
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

XCreatorPreferences windowsDefinition()
{
    XCreatorPreferences record("");
    record.setPlatform(2);
    record.setAppName("Acme");
    record.setHostName("127.0.0.1");
    return record;
}

// Answers the build's alert with OK whenever one is shown, noting its message and whether
// the sheet was open under it. A polling timer, since the alert's own modal loop runs
// inside whatever waits for it.
class AlertAnswerer : public QObject {
public:
    // The sheet is borrowed, not owned, so it must outlive this object. The tests declare the
    // sheet first, which destroys it last.
    explicit AlertAnswerer(QWidget* sheet) : sheet_(sheet)
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* alert = qobject_cast<QDialog*>(widget);
                // The sheet can be a visible top-level widget too; the object name picks out the
                // alert alone.
                if (!alert || alert->objectName() != "customAlert" || !alert->isVisible())
                    continue;
                // The text is read before the click, because the click closes the alert.
                messages << alert->findChild<QLabel*>("mMessageTextView")->text();
                // Stays true once one alert has been seen over the open sheet, whatever later
                // ticks find.
                sheetOpen = sheetOpen || sheet_->isVisible();
                alert->findChild<QPushButton*>("mDefaultButton")->click();
            }
        });
        timer_.start();
    }
    QStringList messages;
    bool sheetOpen = false;

private:
    QWidget* sheet_;
    QTimer timer_;
};

} // namespace

class ArchivePanelSheetTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function. The folder is shared by all of them, so a
    // package left by an earlier build is removed, or the checks for its existence could pass or
    // fail on the wrong file.
    void init()
    {
        QVERIFY(dir_.isValid());
        package_ = (fs::path(dir_.path().toStdString()) / "Acme.zip").string();
        fs::remove(package_);
    }

    void completeBuildFillsTheBar()
    {
        QWidget window;
        window.show();
        ArchivePanelSheet sheet(&window);
        const creator::BuilderResources resources{"", writeTemplate(dir_, 4 * 1024 * 1024)};
        const auto outcome = sheet.run(windowsDefinition(), package_, resources);
        QCOMPARE(int(outcome), int(creator::UploaderCreator::Outcome::Complete));
        QVERIFY(fs::exists(package_));
        // Delivers events still queued for the bar before its value is read.
        QApplication::processEvents();
        auto* bar = sheet.findChild<QProgressBar*>("mArchivingIndicator");
        QVERIFY(bar);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!sheet.isVisible());
    }

    void failureAlertIsShownOnTheOpenSheet()
    {
        QWidget window;
        window.show();
        ArchivePanelSheet sheet(&window);
        AlertAnswerer answerer(&sheet);
        // Empty resources name no template, which is what makes this build fail.
        const auto outcome = sheet.run(windowsDefinition(), package_, {});
        QCOMPARE(int(outcome), int(creator::UploaderCreator::Outcome::Failed));
        QVERIFY(answerer.sheetOpen);
        // Comparing the whole list also checks that the alert came up exactly once.
        QCOMPARE(answerer.messages, QStringList{"Cannot create new Uploader"});
        QVERIFY(!fs::exists(package_));
    }

    void cancelStopsTheBuildAndLeavesNoPackage()
    {
        QWidget window;
        window.show();
        ArchivePanelSheet sheet(&window);
        // Twelve times the padding of the complete build, so that packing lasts long enough for
        // the timer to cancel it midway.
        const creator::BuilderResources resources{"", writeTemplate(dir_, 48 * 1024 * 1024)};
        auto* bar = sheet.findChild<QProgressBar*>("mArchivingIndicator");
        // Cancel once packing has visibly begun.
        AlertAnswerer answerer(&sheet);
        QTimer cancel;
        cancel.setInterval(10);
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            // A value above 0 shows that packing has begun. The other two conditions prevent a
            // second click while the stop is pending, and a click after the alert has been
            // answered.
            if (bar->value() > 0 && !sheet.controller().isStopped() && answerer.messages.isEmpty())
                sheet.findChild<QPushButton*>("mCancelArchiving")->click();
        });
        cancel.start();
        const auto outcome = sheet.run(windowsDefinition(), package_, resources);
        // A cancelled build reports the same outcome as a failed one, and shows the same alert.
        QCOMPARE(int(outcome), int(creator::UploaderCreator::Outcome::Failed));
        QVERIFY(!fs::exists(package_));
        // The package's ".part" neighbour must be gone as well, not just the finished name.
        QVERIFY(!fs::exists(package_ + ".part"));
        // The stop request is cleared by the time run() returns, so the same sheet can start
        // another build.
        QVERIFY(!sheet.controller().isStopped());
        QCOMPARE(answerer.messages, QStringList{"Cannot create new Uploader"});
    }

private:
    QTemporaryDir dir_;
    std::string package_;
};

QTEST_MAIN(ArchivePanelSheetTest)
#include "archive_panel_sheet_test.moc"
