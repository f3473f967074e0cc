// The build progress panel drawn with Qt: a window-modal sheet on the definition window
// with a progress bar and Cancel, open while the build thread runs. Its logic is
// ArchivePanelController; reports from the build thread reach the widgets through queued
// calls.
#pragma once

#include <QDialog>

#include <string>

#include "archive_panel_controller.h"
#include "uploader_creator.h"

class QProgressBar;
class QPushButton;
class XCreatorPreferences;

class ArchivePanelSheet : public QDialog, public creator::ArchivePanelView {
    Q_OBJECT
public:
    explicit ArchivePanelSheet(QWidget* parent);
    ~ArchivePanelSheet() override;

    // Shows the sheet, builds `package` on the panel's thread and returns once that thread
    // has ended and the sheet is closed.
    creator::UploaderCreator::Outcome run(const XCreatorPreferences& preferences,
                                          const std::string& package,
                                          const creator::BuilderResources& resources);

    creator::ArchivePanelController& controller() { return controller_; }

    // ArchivePanelView (called on the build thread).
    void setIndicatorRange(double minimum, double maximum) override;
    void setIndicatorValue(double value) override;
    void showBuildFailure(const std::string& message, const std::string& information) override;
    void buildDidEnd() override;

public slots:
    // Escape and the window's close are Cancel: the sheet stays until the build has ended.
    void reject() override;

private:
    QProgressBar* mArchivingIndicator;
    QPushButton* mCancelArchiving;
    double maximum_ = 0; // the bar counts thousandths of it (bytes do not fit an int)
    creator::ArchivePanelController controller_;
};
