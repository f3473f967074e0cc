// The build progress panel's logic: the bar from the archivers' notifications, and Cancel
// before any archiver exists.
#include <gtest/gtest.h>

#include "archive_panel_controller.h"
#include "archiver.h"
#include "notification_center.h"
#include "zip_archiver.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace creator;

namespace {

void itemBegins(std::uint64_t size)
{
    // No sender is given: the panel has to react to the notification's name and values alone.
    // Sizes are posted as 64-bit unsigned integers, the same type in both helpers.
    NotificationCenter::defaultCenter().postNotification(
        archiving::kCompressedItemChangedNotification, nullptr,
        {{archiving::kOverallTotalSizeKey, size}, {archiving::kItemNameKey, std::string("x")}});
}

void bytesDone(std::uint64_t done, std::uint64_t size)
{
    NotificationCenter::defaultCenter().postNotification(
        archiving::kUpdateCompressionProgressIndicatorNotification, nullptr,
        {{archiving::kOverallTotalSizeKey, size}, {archiving::kBytesDoneKey, done}});
}

// With a maximum of 150, 40 bytes of the first item show as 40. Once its 100 bytes are done and
// the second item begins, 30 more show as 100 + 30 = 130, not as 30.
TEST(ArchivePanel, BarShowsFinishedItemsPlusTheCurrentOnesBytes)
{
    ArchivePanelController panel;
    std::vector<double> seen;
    panel.showArchivingPanel();
    panel.startArchiving([&seen](ArchivePanelController& p) {
        p.setMaxValue(150);
        itemBegins(100);
        bytesDone(40, 100);
        seen.push_back(p.indicatorValue());
        bytesDone(100, 100);
        itemBegins(50);
        bytesDone(30, 50);
        seen.push_back(p.indicatorValue());
    });
    // The list is filled by the build function, so it is read only after the build has ended.
    panel.waitUntilEnded();
    EXPECT_EQ(seen, (std::vector<double>{40, 130}));

    // The Classic archiving program's launch shows the bar full; a new build starts at 0.
    NotificationCenter::defaultCenter().postNotification(kClassicProgressNotification, nullptr,
                                                         {{kClassicSizeKey, 900.0}});
    EXPECT_EQ(panel.indicatorMaximum(), 900);
    EXPECT_EQ(panel.indicatorValue(), 900);
    panel.showArchivingPanel();
    EXPECT_EQ(panel.indicatorValue(), 0);
    EXPECT_EQ(panel.progressValue(), 0);
}

TEST(ArchivePanel, CancelBeforeTheArchiveStageLeavesNoPackage)
{
    // The process ID in the name keeps test programs running side by side from sharing a package.
    const fs::path package = fs::temp_directory_path() / ("panel-" + std::to_string(::getpid()) + ".zip");
    ArchivePanelController panel;
    panel.setArchiveFilePath(package.string());
    // No archiver exists yet, so the panel has to remember the request and pass it on in
    // setArchiver().
    panel.onCancelArchiving();
    bool stoppedAtOnce = false;
    panel.startArchiving([&](ArchivePanelController& p) {
        // The archiver handed over after Cancel is stopped at its first check.
        std::shared_ptr<Archiver> archiver = ZipArchiver::initWithFilePath(package.string());
        p.setArchiver(archiver);
        stoppedAtOnce = archiver->isStopped();
        // Written after the stop on purpose: the file really exists when the build function
        // returns, so its absence later shows that the panel removed it.
        std::ofstream(package) << "an archive the build wrote";
    });
    panel.waitUntilEnded();
    EXPECT_TRUE(stoppedAtOnce);
    EXPECT_FALSE(fs::exists(package));
    // The request is cleared when the build ends, so it does not carry over into the next one.
    EXPECT_FALSE(panel.isStopped());
}

} // namespace
