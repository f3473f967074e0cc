// Our sidecars and resource forks against tools written by others (Debian packages, see
// scripts/install-deps):
//   macutils (macstream, macsave)  writes MacBinary and version 1 AppleDouble
//   fondu (tobin, ufond, showfond, fondu)  writes MacBinary and resource forks, reads forks
//   unar / lsar  read MacBinary and "._" files, write "._" files
//   zip  packs a folder the way macOS's Archive Utility lays out forks (__MACOSX/._name)
// Each chain has an independent tool on at least one side of our code.
#include "mac_file.h"
#include "resource_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace mactest;
using macfile::FinderInfo;
using macfile::Fork;
using macfile::ForkReader;
using macfile::fourCC;
using macfile::ResourceFile;

namespace {

constexpr std::uint32_t kTtro = 0x7474726F; // 'ttro'
constexpr std::uint32_t kTtxt = 0x74747874; // 'ttxt'

struct Tool {
    const char* program;
    const char* package;
};

// Why the test cannot run, or empty.
std::string missingTools(std::initializer_list<Tool> tools)
{
    std::string why;
    for (const Tool& t : tools)
        if (::access((std::string("/usr/bin/") + t.program).c_str(), X_OK) != 0)
            why += std::string(why.empty() ? "" : ", ") + t.program + " (Debian package " +
                   t.package + ")";
    return why.empty() ? why : "needs " + why + ": run scripts/install-deps";
}

// Runs a program in `cwd` to its end, standard input from `input`; standard output goes to
// `output` (standard error too, unless `errors` names another file). The exit status, or
// -1 when it did not exit normally.
int run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& output,
        const std::string& input = "/dev/null", const std::string& errors = "")
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            errors.empty() ? out : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs a program that must succeed; its output (and errors) for messages.
std::string runOk(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::string& input = "/dev/null")
{
    const std::string log = cwd + "/.tool-output";
    const int status = run(argv, cwd, log, input);
    const std::string text = readFile(log);
    ::unlink(log.c_str());
    EXPECT_EQ(status, 0) << argv[0] << ": " << text;
    return text;
}

std::string readFork(const std::string& path, Fork fork)
{
    ForkReader reader;
    if (!reader.open(path, fork))
        return "(cannot open)";
    std::string out;
    char buffer[1000];
    long long n;
    while ((n = reader.read(buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    return n < 0 ? "(read error)" : out;
}

// unar turns the archive into the file and its "._" sidecar; we read both.
void expectUnarSidecarReadsBack(const TempDir& dir, const std::string& archive,
                                const std::string& data, const std::string& fork)
{
    ::mkdir((dir / "out").c_str(), 0755);
    runOk({"/usr/bin/unar", "-q", "-k", "hidden", "-D", "-o", dir / "out", archive}, dir.path());
    const std::string file = dir / "out/Report";
    ASSERT_TRUE(exists(dir / "out/._Report")) << "unar wrote no sidecar";
    std::string got;
    ASSERT_TRUE(macfile::readResourceFork(file, &got));
    EXPECT_EQ(got.size(), fork.size());
    EXPECT_TRUE(got == fork) << "resource fork differs";
    EXPECT_EQ(macfile::resourceForkSize(file), fork.size());
    EXPECT_TRUE(readFork(file, Fork::Resource) == fork) << "streamed resource fork differs";
    EXPECT_TRUE(readFork(file, Fork::Data) == data) << "data fork differs";
    FinderInfo info;
    ASSERT_TRUE(macfile::readFinderInfo(file, &info));
    EXPECT_EQ(info.type, kTtro);
    EXPECT_EQ(info.creator, kTtxt);
}

// A bitmap font that ufond makes into a font family resource fork (FOND and NFNT).
const char* const kBdfFont = R"(STARTFONT 2.1
FONT -Misc-Tiny-Medium-R-Normal--8-80-75-75-C-40-ISO8859-1
SIZE 8 75 75
FONTBOUNDINGBOX 4 8 0 -1
STARTPROPERTIES 8
FAMILY_NAME "Tiny"
WEIGHT_NAME "Medium"
SLANT "R"
PIXEL_SIZE 8
POINT_SIZE 80
FONT_ASCENT 7
FONT_DESCENT 1
CHARSET_REGISTRY "ISO8859"
ENDPROPERTIES
CHARS 2
STARTCHAR space
ENCODING 32
SWIDTH 500 0
DWIDTH 4 0
BBX 4 8 0 -1
BITMAP
00
00
00
00
00
00
00
00
ENDCHAR
STARTCHAR A
ENCODING 65
SWIDTH 500 0
DWIDTH 4 0
BBX 4 8 0 -1
BITMAP
40
A0
A0
E0
A0
A0
00
00
ENDCHAR
ENDFONT
)";

std::string firstMatch(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "(no match)";
}

} // namespace

// macutils writes a MacBinary file with both forks (through its own AppleDouble folder),
// unar extracts it to "._Report", we read it.
TEST(IndependentTools, MacutilsMacBinaryThroughUnarSidecar)
{
    if (auto why =
            missingTools({{"macstream", "macutils"}, {"macsave", "macutils"}, {"unar", "unar"}});
        !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    const std::string data = "The data fork.\n" + patternBytes(3000, 4);
    const std::string fork = patternBytes(150001, 5);

    // A resource-only MacBinary file, saved into an AppleDouble folder, given a data fork,
    // and written out as MacBinary again with both forks.
    ::mkdir((dir / "stage").c_str(), 0755);
    writeFile(dir / "stage/Report", fork);
    const std::string rsrcOnly = dir / "rsrc.bin";
    ASSERT_EQ(run({"/usr/bin/macstream", "-r", "-t", "ttro", "-c", "ttxt", "Report"}, dir / "stage",
                  rsrcOnly, "/dev/null", dir / "err"),
              0)
        << readFile(dir / "err");
    ::mkdir((dir / "ad").c_str(), 0755);
    ::mkdir((dir / "ad/.AppleDouble").c_str(), 0755);
    runOk({"/usr/bin/macsave", "-a"}, dir / "ad", rsrcOnly);
    writeFile(dir / "ad/Report", data);
    const std::string both = dir / "both.bin";
    ASSERT_EQ(run({"/usr/bin/macstream", "Report"}, dir / "ad", both, "/dev/null", dir / "err"), 0)
        << readFile(dir / "err");

    expectUnarSidecarReadsBack(dir, both, data, fork);

    // macutils' own AppleDouble file (version 1: the fork listed first, then name,
    // comment, file info and Finder Info, with the fork's bytes last) read directly.
    ::mkdir((dir / "v1").c_str(), 0755);
    writeFile(dir / "v1/Report", data);
    writeFile(dir / "v1/._Report", readFile(dir / "ad/.AppleDouble/Report"));
    const std::string v1 = readFile(dir / "v1/._Report");
    ASSERT_GE(v1.size(), 26u);
    EXPECT_EQ(get32(v1, 4), 0x00010000u);
    EXPECT_EQ(get32(v1, 26), 2u) << "the resource fork is no longer listed first";
    std::string got;
    ASSERT_TRUE(macfile::readResourceFork(dir / "v1/Report", &got));
    EXPECT_TRUE(got == fork) << "resource fork differs";
    FinderInfo info;
    ASSERT_TRUE(macfile::readFinderInfo(dir / "v1/Report", &info));
    EXPECT_EQ(info.type, kTtro);
    EXPECT_EQ(info.creator, kTtxt);
}

// fondu's tobin writes a MacBinary file from a data file and a resource file.
TEST(IndependentTools, FonduTobinMacBinaryThroughUnarSidecar)
{
    if (auto why = missingTools({{"tobin", "fondu"}, {"unar", "unar"}}); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    const std::string data = patternBytes(70000, 6);
    const std::string fork = patternBytes(40000, 7);
    writeFile(dir / "Report", data);
    writeFile(dir / "Report.rsrc", fork);
    runOk({"/usr/bin/tobin", "-res", "Report.rsrc", "-type", "ttro", "-creator", "ttxt", "Report"},
          dir.path());
    ::unlink((dir / "Report").c_str());
    expectUnarSidecarReadsBack(dir, dir / "Report.bin", data, fork);
}

// Our "._" sidecar, packed as macOS's Archive Utility does (__MACOSX/._name), is read by
// lsar and unar: type, creator, flags, the fork's bytes, and an extended attribute of a
// macOS sidecar that our rewrite had to move.
TEST(IndependentTools, OurSidecarReadByUnarFromAMacOSStyleZip)
{
    if (auto why = missingTools({{"zip", "zip"}, {"unar", "unar"}, {"lsar", "unar"}}); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    ::mkdir((dir / "stage").c_str(), 0755);
    ::mkdir((dir / "stage/__MACOSX").c_str(), 0755);
    const std::string file = dir / "stage/Doc";
    const std::string fork = patternBytes(150001, 8);
    writeFile(file, "data fork");

    // A macOS sidecar holding only Finder Info with a quarantine attribute: adding the
    // resource fork entry moves the Finder Info and its attribute block 12 bytes on.
    const std::string value = "0081;5f000000;Safari;";
    const std::string nameZ = std::string("com.apple.quarantine") + '\0';
    const std::uint32_t entryAt = 38;
    const std::size_t attrEntry = (11 + nameZ.size() + 3) & ~std::size_t(3);
    const std::uint32_t dataStart = entryAt + 34 + 36 + static_cast<std::uint32_t>(attrEntry);
    std::string info = be32(0x3F3F3F3F) + be32(0x3F3F3F3F) + std::string(24, '\0') + be16(0);
    info += be32(0x41545452) + be32(0) + be32(dataStart + value.size()) + be32(dataStart) +
            be32(value.size()) + std::string(12, '\0') + be16(0) + be16(1);
    std::string attr =
        be32(dataStart) + be32(value.size()) + be16(0) + static_cast<char>(nameZ.size()) + nameZ;
    attr.resize(attrEntry, '\0');
    info += attr + value;
    writeFile(dir / "stage/._Doc", be32(0x00051607) + be32(0x00020000) + "Mac OS X        " +
                                       be16(1) + be32(9) + be32(entryAt) + be32(info.size()) +
                                       info);

    ASSERT_TRUE(macfile::writeResourceFork(file, fork));
    ASSERT_TRUE(macfile::writeFinderInfo(file, FinderInfo{kTtro, kTtxt, 0x0100}));
    ASSERT_EQ(::rename((dir / "stage/._Doc").c_str(), (dir / "stage/__MACOSX/._Doc").c_str()), 0);
    runOk({"/usr/bin/zip", "-q", "-X", "-r", dir / "doc.zip", "Doc", "__MACOSX"}, dir / "stage");

    const std::string listing = runOk({"/usr/bin/lsar", "-j", dir / "doc.zip"}, dir.path());
    EXPECT_EQ(firstMatch(listing, R"re("XADIsResourceFork": (\d+))re"), "1") << listing;
    EXPECT_EQ(firstMatch(listing, R"re("XADFileType": (\d+))re"), std::to_string(kTtro));
    EXPECT_EQ(firstMatch(listing, R"re("XADFileCreator": (\d+))re"), std::to_string(kTtxt));
    EXPECT_EQ(firstMatch(listing, R"re("XADFinderFlags": (\d+))re"), "256");
    EXPECT_EQ(firstMatch(listing, R"re("MacDataLength": (\d+))re"), std::to_string(fork.size()));
    std::string escaped;
    for (unsigned char c : value) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", c);
        escaped += hex;
    }
    const std::string quarantine =
        firstMatch(listing, R"re("com\.apple\.quarantine": "([^"]*)")re");
    EXPECT_TRUE(std::equal(quarantine.begin(), quarantine.end(), escaped.begin(), escaped.end(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        << quarantine << " is not " << escaped;

    // The resource fork as unar extracts it: entry 1, after the data fork.
    const std::string extracted = dir / "fork.out";
    ASSERT_EQ(run({"/usr/bin/unar", "-q", "-o", "-", "-i", dir / "doc.zip", "1"}, dir.path(),
                  extracted, "/dev/null", dir / "err"),
              0)
        << readFile(dir / "err");
    const std::string got = readFile(extracted);
    EXPECT_EQ(got.size(), fork.size());
    EXPECT_TRUE(got == fork) << "the fork unar extracted differs";
}

// ufond writes a font family resource fork; we read it, and add, remove and write back
// resources around it; showfond and fondu read what we wrote as they read ufond's fork.
TEST(IndependentTools, FonduReadsResourceForksWeWrite)
{
    if (auto why = missingTools({{"ufond", "fondu"}, {"showfond", "fondu"}, {"fondu", "fondu"}});
        !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    writeFile(dir / "Tiny-8.bdf", kBdfFont);
    runOk({"/usr/bin/ufond", "-res", "Tiny-8.bdf"}, dir.path());
    const std::string theirs = readFile(dir / "Tiny.fam.rsrc");
    ASSERT_FALSE(theirs.empty()) << "ufond wrote no Tiny.fam.rsrc";

    ResourceFile font;
    std::string error;
    ASSERT_TRUE(font.load(theirs, &error)) << error;
    const auto fonds = font.list(fourCC("FOND"));
    ASSERT_EQ(fonds.size(), 1u);
    EXPECT_EQ(font.list(fourCC("NFNT")).size(), 1u);
    // What showfond reads from the same bytes.
    const std::string shown = runOk({"/usr/bin/showfond", "Tiny.fam.rsrc"}, dir.path());
    EXPECT_EQ(firstMatch(shown, R"(FOND ResId=(-?\d+))"), std::to_string(fonds[0].id)) << shown;
    EXPECT_EQ(firstMatch(shown, R"(Resource len=(\d+))"), std::to_string(fonds[0].size));
    EXPECT_EQ(fonds[0].name.value_or("(none)"), "Tiny");
    EXPECT_EQ(firstMatch(shown, R"(\nFOND ([^=\n]+)\n)"), "Tiny");

    // Other types first, so the font's reference lists and names sit at other offsets.
    ResourceFile ours;
    ASSERT_TRUE(ours.add(fourCC("vers"), 1, patternBytes(30, 9)));
    ASSERT_TRUE(ours.add(fourCC("ICN#"), 128, patternBytes(256, 10), "Icon", 0x20));
    for (std::int16_t id = 128; id <= 130; ++id)
        ASSERT_TRUE(ours.add(fourCC("uplP"), id, "settings " + std::to_string(id),
                             "Upload " + std::to_string(id)));
    for (const auto& r : font.list())
        ASSERT_TRUE(ours.add(r.type, r.id, *font.data(r.type, r.id), r.name, r.attributes));
    ASSERT_TRUE(ours.remove(fourCC("uplP"), 129));
    std::string written;
    ASSERT_TRUE(ours.write(&written, &error)) << error;
    writeFile(dir / "Ours.rsrc", written);

    // showfond walks every type of the map, naming those it does not know, and reads the
    // font resources as in ufond's fork.
    const std::string shownOurs = runOk({"/usr/bin/showfond", "Ours.rsrc"}, dir.path());
    const std::string otherTypes = "\nvers\nICN#\nuplP\n";
    const std::size_t at = shownOurs.find(otherTypes);
    ASSERT_NE(at, std::string::npos) << shownOurs;
    EXPECT_EQ(std::string(shownOurs).erase(at + 1, otherTypes.size() - 1), shown);

    // fondu extracts the bitmap font from each fork: the same file from both.
    ::mkdir((dir / "from-theirs").c_str(), 0755);
    ::mkdir((dir / "from-ours").c_str(), 0755);
    runOk({"/usr/bin/fondu", "-force", "../Tiny.fam.rsrc"}, dir / "from-theirs");
    runOk({"/usr/bin/fondu", "-force", "../Ours.rsrc"}, dir / "from-ours");
    const std::string bdf = readFile(dir / "from-theirs/Tiny-8.bdf");
    ASSERT_NE(bdf.find("FAMILY_NAME \"Tiny\""), std::string::npos) << bdf;
    EXPECT_EQ(readFile(dir / "from-ours/Tiny-8.bdf"), bdf);
}
