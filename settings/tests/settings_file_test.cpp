// Settings files on Linux: the writer, the reader and what other readers make of the file.
#include "settings_file.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

// Each entry holds a hazard for an XML text: markup and "]]>", an entity already spelled out that
// must come back as "&amp;" and not "&", UTF-8 characters of two to four bytes, blanks at both
// ends, carriage returns, an empty value, and a key that needs escaping itself. The literal with
// \x9F is split before "e" because a hex escape takes in the hex digits that follow it.
const SettingsDictionary kAwkward = {
    {"Host", "ftp.example.com"},
    {"Message Body", "Tom & Jerry <tom@example.com> say \"hi\" & 'bye' ]]> &amp;"},
    {"Message Subject", "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6"},
    {"Destination Path", "  /upload/in box/\t"},
    {"Line Ends", "one\r\ntwo\nthree\r"},
    {"Empty", ""},
    {"Key <&> \"quoted\"", "value"},
};

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the raw status of std::system: 0 means that the shell found the program and it exited
// with 0. The path stands in single quotes, so it must not contain one.
int xmllint(const std::string& options, const std::filesystem::path& file)
{
    const std::string command =
        std::string(SENDALO_XMLLINT) + " " + options + " '" + file.string() + "' 2>&1";
    return std::system(command.c_str());
}

// The value of key as libxml2 reads the file: a conforming XML reader, not libplist.
std::string xmllintValue(const std::filesystem::path& file, const std::string& key)
{
    // The key goes unescaped into a double-quoted XPath string inside a single-quoted shell
    // argument, so it must contain neither kind of quote. The callers pass only plain keys, not
    // the quoted one in kAwkward.
    const std::string command = std::string(SENDALO_XMLLINT) +
                                " --xpath 'string(/plist/dict/key[.=\"" + key +
                                "\"]/following-sibling::string[1])' '" + file.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "(xmllint did not start)";
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    // Just one newline goes, so a value that ends in line ends of its own keeps them.
    if (!out.empty() && out.back() == '\n')
        out.pop_back(); // xmllint ends its output with one
    return out;
}

TEST(SettingsFile, TextLayout)
{
    EXPECT_EQ(settingsFileText({{"Host", "a&b"}, {"Port", "21"}}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>Host</key>\n"
              "\t<string>a&amp;b</string>\n"
              "\t<key>Port</key>\n"
              "\t<string>21</string>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(SettingsFile, WrittenFileIsXmlAndReadsBackUnchanged)
{
    // With an empty program name the test stops here, before a command is built from it.
    ASSERT_TRUE(std::string(SENDALO_XMLLINT).size()) << "xmllint missing: scripts/install-deps";
    TempFolder folder;
    // The folder "sub" does not exist yet, so the write succeeds only if the writer creates it.
    const auto file = folder.path() / "sub" / "org.sendalo.Test.plist";
    ASSERT_TRUE(writeSettingsFile(file, kAwkward));
    EXPECT_EQ(xmllint("--noout", file), 0);
    EXPECT_EQ(readSettingsFile(file), kAwkward);
    // "Line Ends" matters most here: an XML parser turns a literal "\r\n" or "\r" into "\n", so
    // the value survives only when its carriage returns are written as character references.
    for (const char* key : {"Message Body", "Message Subject", "Destination Path", "Line Ends"})
        EXPECT_EQ(xmllintValue(file, key), kAwkward.at(key)) << key;

    // What the installer's reader sees: entities as written.
    const std::string text = readText(file);
    // Quotes stay as they are in element text, while the value's own "&amp;" has become
    // "&amp;amp;".
    EXPECT_EQ(findSettingsValue(text, "Message Body"),
              "Tom &amp; Jerry &lt;tom@example.com&gt; say \"hi\" &amp; 'bye' ]]&gt; &amp;amp;");
    EXPECT_EQ(findSettingsValue(text, "Message Subject"), kAwkward.at("Message Subject"));
    EXPECT_EQ(findSettingsValue(text, "Destination Path"), kAwkward.at("Destination Path"));

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits. 0600 lets only the owner read and write the file, which
    // can hold stored passwords.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SettingsFile, CharactersXmlCannotCarryBecomeReplacementCharacters)
{
    TempFolder folder;
    const auto file = folder.path() / "t.plist";
    // XML 1.0 allows no character below 0x20 but tab, line feed and carriage return. 0xFF occurs
    // nowhere in UTF-8, and 0xC3 opens a two-byte character that is cut short here.
    ASSERT_TRUE(writeSettingsFile(file, {{"Control", "a\x01" "b\x1F" "c"},
                                         {"Not UTF-8", "x\xFF" "y\xC3"}}));
    EXPECT_EQ(xmllint("--noout", file), 0);
    // EF BF BD is U+FFFD in UTF-8, and each bad byte gives exactly one of them.
    const SettingsDictionary expected = {{"Control", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
                                         {"Not UTF-8", "x\xEF\xBF\xBD" "y\xEF\xBF\xBD"}};
    EXPECT_EQ(readSettingsFile(file), expected);
}

TEST(SettingsFile, ReplacesAnExistingFileWhole)
{
    TempFolder folder;
    const auto file = folder.path() / "t.plist";
    ASSERT_TRUE(writeSettingsFile(file, kAwkward));
    // Shorter than the first content, so old keys or a leftover tail of the old text would show in
    // the comparison.
    const SettingsDictionary smaller = {{"Host", "other.example.com"}};
    ASSERT_TRUE(writeSettingsFile(file, smaller));
    EXPECT_EQ(readSettingsFile(file), smaller);
    // Nothing left beside it from the writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SettingsFile, WriteFailsWhereNoFileCanBe)
{
    TempFolder folder;
    std::ofstream(folder.path() / "plain-file") << "x";
    // The parent of the target is a regular file, so the folder can be neither found nor created.
    EXPECT_FALSE(writeSettingsFile(folder.path() / "plain-file" / "t.plist", kAwkward));
    EXPECT_FALSE(writeSettingsFile(folder.path(), kAwkward)); // a folder is there
}

TEST(SettingsFile, ReaderTakesOtherWritersFiles)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<plist version=\"1.0\"><dict>\n"
                             "<key>Text</key><string>a&#13;&#10;b &#x65E5; &lt;</string>\n"
                             "<key>Empty</key><string/>\n"
                             "<key>Count</key><integer>-42</integer>\n"
                             "<key>On</key><true/><key>Off</key><false/>\n"
                             "<key>Blob</key><data>AAEC</data>\n"
                             "<key>List</key><array><string>x</string></array>\n"
                             "</dict></plist>\n";
    // "Blob" and "List" are missing on purpose: data and arrays are left out without failing the
    // rest. Numbers keep their text, booleans become "1" and "0", and &#x65E5; becomes the bytes
    // E6 97 A5.
    const SettingsDictionary expected = {{"Text", "a\r\nb \xE6\x97\xA5 <"},
                                         {"Empty", ""},
                                         {"Count", "-42"},
                                         {"On", "1"},
                                         {"Off", "0"}};
    EXPECT_EQ(parseSettingsFileText(text), expected);
}

// Only a regular file of settings size is read: a folder, a device or a FIFO given as the
// settings file is refused at once instead of read without end or waited on.
TEST(SettingsFile, ReadsOnlyRegularFilesOfSettingsSize)
{
    TempFolder folder;
    const std::string plist = settingsFileText({{"Host", "ftp.example.com"}});
    // The size must be at least plist.size(), or the unsigned subtraction wraps round to a huge
    // count.
    const auto padded = [&](const char* name, std::size_t size) {
        const auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << plist << std::string(size - plist.size(), ' ');
        return path;
    };
    // Nobody ever writes to this FIFO, so a reader that opened it in blocking mode would hang the
    // test.
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // The padded file is a valid plist one byte over the cap, so its size is the only ground for
    // refusing it.
    const std::filesystem::path refused[] = {
        folder.path(), "/dev/null", "/dev/zero", fifo,
        padded("huge.plist", static_cast<std::size_t>(kMaxSettingsFileSize) + 1)};
    for (const auto& path : refused)
        EXPECT_EQ(readSettingsFile(path), std::nullopt) << path;

    // Trailing blanks are no reason to refuse a file below the cap.
    const auto large = readSettingsFile(padded("large.plist", 1024 * 1024));
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->at("Host"), "ftp.example.com");
}

TEST(SettingsFile, NoDictionaryNoSettings)
{
    TempFolder folder;
    EXPECT_EQ(readSettingsFile(folder.path() / "missing.plist"), std::nullopt);
    // The result must be nullopt and not an empty dictionary, also for well-formed XML whose top
    // value is an array. The last text never closes its string.
    for (const char* text : {"", "not xml at all",
                             "<plist version=\"1.0\"><array><string>x</string></array></plist>",
                             "<plist version=\"1.0\"><dict><key>A</key><string>x</dict>"})
        EXPECT_EQ(parseSettingsFileText(text), std::nullopt) << text;
}

} // namespace
