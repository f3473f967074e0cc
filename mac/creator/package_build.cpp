#include "package_build.h"

#include "archive_panel_controller.h"
#include "bundle.h"
#include "preferences.h"
#include "uploader_creator.h"

namespace {

// Keeps the build's alert for the caller, who has no panel to show it on.
class FailureRecorder : public creator::ArchivePanelView {
public:
    void setIndicatorRange(double, double) override {}
    void setIndicatorValue(double) override {}
    void showBuildFailure(const std::string& message, const std::string& information) override
    {
        text = message + " (" + information + ")";
    }
    void buildDidEnd() override {}
    std::string text;
};

} // namespace

// Without a progress sheet the build runs to its end before this returns.
PackageBuildResult startPackageBuild(const XCreatorPreferences& preferences,
                                     const std::string& packagePath)
{
    FailureRecorder recorder;
    creator::ArchivePanelController panel(&recorder);
    panel.setArchiveFilePath(packagePath);
    panel.showArchivingPanel();
    const creator::BuilderResources resources =
        creator::BuilderResources::fromBundle(Bundle::mainBundle());
    creator::UploaderCreator::Outcome outcome{};
    panel.startArchiving([&](creator::ArchivePanelController& p) {
        outcome = creator::UploaderCreator::createUploaderFile(p, preferences, resources);
    });
    panel.waitUntilEnded();
    if (outcome == creator::UploaderCreator::Outcome::Failed)
        return {false, recorder.text};
    return {true, ""};
}
