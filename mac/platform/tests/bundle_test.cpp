/*
 * Exercises Bundle on application and framework folders built in temporary directories, and on the
 * main bundle of the running program. The layouts hold only what a check needs, so several
 * expected paths name files that do not exist. Loading uses a real library, which has to be loaded
 * before its functions can be looked up by name.
 */
#include "bundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "settings_file.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
void writeInfo(const fs::path& plist, const SettingsDictionary& values)
{
    fs::create_directories(plist.parent_path());
    ASSERT_TRUE(writeSettingsFile(plist, values));
}

} // namespace

TEST(Bundle, ApplicationLayoutInfoAndResources)
{
    mactest::TempDir dir;
    fs::path app = fs::path(dir.path()) / "Sendalo.app";
    writeInfo(app / "Contents/Info.plist",
              {{"CFBundleExecutable", "Sendalo"}, {"CFBundleVersion", "1.2"}});
    fs::create_directories(app / "Contents/Resources");
    mactest::writeFile((app / "Contents/Resources/vorlintu.tst").string(), "test");
    mactest::writeFile((app / "Contents/Resources/README").string(), "plain");

    auto bundle = Bundle::bundleWithPath(app.string());
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->isFramework());
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleVersion"), "1.2");
    // A key that is not in the dictionary gives an empty string.
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName"), "");
    // Nothing was created at this path: it is put together from the layout and CFBundleExecutable.
    EXPECT_EQ(bundle->executablePath(), (app / "Contents/MacOS/Sendalo").string());
    EXPECT_EQ(bundle->privateFrameworksPath(), (app / "Contents/Frameworks").string());
    EXPECT_EQ(bundle->pathForResource("vorlintu", "tst"),
              (app / "Contents/Resources/vorlintu.tst").string());
    // With an empty extension no dot is added to the name.
    EXPECT_EQ(bundle->pathForResource("README", ""), (app / "Contents/Resources/README").string());
    EXPECT_EQ(bundle->pathForResource("missing", "tst"), "");
    // Names cannot leave the resource folder.
    EXPECT_EQ(bundle->pathForResource("../Info", "plist"), "");

    EXPECT_FALSE(Bundle::bundleWithPath((app / "nowhere").string()));
}

TEST(Bundle, FrameworkLoadsItsLibraryAndFindsFunctionsByName)
{
    mactest::TempDir dir;
    fs::path framework = fs::path(dir.path()) / "Answer.framework";
    fs::create_directories(framework);
    // The library takes the framework's base name, which is the executable looked for when there
    // is no Info.plist.
    fs::copy_file(BUNDLE_TEST_PLUGIN, framework / "Answer");

    auto bundle = Bundle::bundleWithPath(framework.string());
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->isFramework());
    EXPECT_EQ(bundle->executablePath(), (framework / "Answer").string());
    EXPECT_EQ(bundle->functionPointerForName("bundleTestAnswer"), nullptr); // not loaded yet
    ASSERT_TRUE(bundle->load()) << bundle->loadError();
    auto answer = reinterpret_cast<int (*)()>(bundle->functionPointerForName("bundleTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(bundle->functionPointerForName("noSuchFunction"), nullptr);

    // CFBundleExecutable names another file.
    writeInfo(framework / "Resources/Info.plist", {{"CFBundleExecutable", "Other"}});
    // Opened anew after the Info.plist was written, so that the new name is read.
    auto renamed = Bundle::bundleWithPath(framework.string());
    EXPECT_EQ(renamed->executablePath(), (framework / "Other").string());
    // No file called Other exists, so loading must fail and leave an error text.
    EXPECT_FALSE(renamed->load());
    EXPECT_FALSE(renamed->loadError().empty());
}

TEST(Bundle, MainBundleIsTheSetPathOrTheProgramFolder)
{
    // An empty path selects the default, the folder of the running program.
    Bundle::setMainBundlePath("");
    fs::path program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(Bundle::mainBundle().bundlePath(), program.parent_path().string());

    mactest::TempDir dir;
    fs::path app = fs::path(dir.path()) / "X.app";
    fs::create_directories(app / "Contents/Resources");
    Bundle::setMainBundlePath(app.string());
    EXPECT_EQ(Bundle::mainBundle().bundlePath(), app.string());
    EXPECT_EQ(Bundle::mainBundle().resourcePath(), (app / "Contents/Resources").string());
    // The main bundle path is shared by the process, so it is reset before the temporary folder
    // disappears.
    Bundle::setMainBundlePath("");
}
