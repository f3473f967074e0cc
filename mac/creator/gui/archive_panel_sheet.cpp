/*
 * Runs a package build behind a modal progress sheet. run() hands the build to the controller's
 * thread, then stays in exec() while that thread reports progress through the view methods. Those
 * reports are posted to the GUI thread, since widgets may be touched only there, and a failure
 * alert makes the build thread wait for its answer. The sheet closes only when buildDidEnd()
 * accepts it.
 */
#include "archive_panel_sheet.h"

#include "custom_alert_controller.h"
#include "custom_alert_dialog.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Fixed resolution of the bar: its range is 0 to 1000 whatever the size of the build.
constexpr int kSteps = 1000;
}

ArchivePanelSheet::ArchivePanelSheet(QWidget* parent)
    : QDialog(parent, Qt::Sheet), controller_(this)
{
    setObjectName("mArchivingPanel");
    setWindowTitle(tr("Creating Uploader"));
    setWindowModality(Qt::WindowModal);
    auto* label = new QLabel(tr("Creating the uploader package..."));
    mArchivingIndicator = new QProgressBar;
    mArchivingIndicator->setObjectName("mArchivingIndicator");
    mArchivingIndicator->setRange(0, kSteps);
    mArchivingIndicator->setValue(0);
    mArchivingIndicator->setTextVisible(false);
    mCancelArchiving = new QPushButton(tr("Cancel"));
    mCancelArchiving->setObjectName("mCancelArchiving");
    connect(mCancelArchiving, &QPushButton::clicked, this,
            [this] { controller_.onCancelArchiving(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(mArchivingIndicator);
    layout->addWidget(mCancelArchiving, 0, Qt::AlignRight);
    setFixedWidth(380);
}

ArchivePanelSheet::~ArchivePanelSheet()
{
    controller_.waitUntilEnded();
}

creator::UploaderCreator::Outcome ArchivePanelSheet::run(const XCreatorPreferences& preferences,
                                                         const std::string& package,
                                                         const creator::BuilderResources& resources)
{
    controller_.setArchiveFilePath(package);
    controller_.showArchivingPanel();
    auto outcome = creator::UploaderCreator::Outcome::Failed;
    controller_.startArchiving([&](creator::ArchivePanelController& panel) {
        outcome = creator::UploaderCreator::createUploaderFile(panel, preferences, resources);
    });
    // Runs the sheet's event loop, which delivers the calls queued by the build thread.
    exec();
    // The build thread writes outcome through a reference to this stack frame, so it must have
    // ended before the value is read and the frame goes away.
    controller_.waitUntilEnded();
    return outcome;
}

void ArchivePanelSheet::setIndicatorRange(double, double maximum)
{
    QMetaObject::invokeMethod(this, [this, maximum] { maximum_ = maximum; }, Qt::QueuedConnection);
}

void ArchivePanelSheet::setIndicatorValue(double value)
{
    QMetaObject::invokeMethod(
        this,
        [this, value] {
            // With a maximum of 2,000,000 and a value of 500,000 the share is 0.25 and the bar
            // stands at 250. A maximum of zero gives 0 instead of a division, and a value past the
            // maximum stops at 1000.
            const double share = maximum_ > 0 ? std::min(value / maximum_, 1.0) : 0.0;
            mArchivingIndicator->setValue(static_cast<int>(std::lround(share * kSteps)));
        },
        Qt::QueuedConnection);
}

void ArchivePanelSheet::showBuildFailure(const std::string& message, const std::string& information)
{
    // Shown while the sheet is still open; the build thread waits for the answer.
    QMetaObject::invokeMethod(
        this,
        [this, message, information] {
            auto alert = CustomAlertController::customAlertWithMessageText(message, "OK", "", "",
                                                                          information);
            alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::None,
                                                 alertcode::None);
            CustomAlertDialog::run(*alert, this);
        },
        Qt::BlockingQueuedConnection);
}

void ArchivePanelSheet::buildDidEnd()
{
    // Names QDialog::accept() directly, because the overridden reject() only asks for a cancel and
    // would leave exec() running.
    QMetaObject::invokeMethod(this, [this] { QDialog::accept(); }, Qt::QueuedConnection);
}

void ArchivePanelSheet::reject()
{
    controller_.onCancelArchiving();
}
