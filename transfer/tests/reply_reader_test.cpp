// Replies assembled from the pieces a connection delivers, however the bytes are cut.
#include "reply_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Status = ReplyReader::Status;

// Hands out the pieces one read at a time, then reports the end it was given.
struct Pieces {
    std::vector<std::string> pieces;
    long long atEnd = 0; // 0: the peer closed; -1: the read failed
    std::size_t next = 0;
    int reads = 0;

    ReplyReader::Read read()
    {
        return [this](unsigned char* buffer, std::size_t capacity) -> long long {
            ++reads;
            if (next == pieces.size())
                return atEnd;
            std::string& piece = pieces[next];
            std::size_t count = std::min(capacity, piece.size());
            piece.copy(reinterpret_cast<char*>(buffer), count);
            piece.erase(0, count);
            if (piece.empty())
                ++next;
            return static_cast<long long>(count);
        };
    }
};

struct Expected {
    Status status;
    unsigned long code;
    std::vector<std::string> lines;
};

struct Case {
    const char* name;
    std::vector<std::string> pieces;
    long long atEnd;
    std::vector<Expected> replies;
};

const std::vector<Case> kCases = {
    {"SingleLine", {"200 binary\r\n"}, 0, {{Status::complete, 200, {"200 binary\r\n"}}}},
    {"MultiLineFromDashToBlank",
     {"230-Welcome\r\n230-to the server\r\n230 logged in\r\n"},
     0,
     {{Status::complete, 230, {"230-Welcome\r\n", "230-to the server\r\n", "230 logged in\r\n"}}}},
    // Inside a multi-line reply, lines with other numbers or none do not end it.
    {"InnerLinesWithOtherCodes",
     {"211-Features:\r\n MDTM\r\n200 not the end\r\n211-still not\r\n211 End\r\n"},
     0,
     {{Status::complete, 211,
       {"211-Features:\r\n", " MDTM\r\n", "200 not the end\r\n", "211-still not\r\n", "211 End\r\n"}}}},
    {"CrLfSplitAcrossReads",
     {"220 rea", "dy\r", "\n331 pass", "word\r\n"},
     0,
     {{Status::complete, 220, {"220 ready\r\n"}}, {Status::complete, 331, {"331 password\r\n"}}}},
    {"LoneLineFeedDoesNotEndALine",
     {"257 \"/a\nb\" created\r\n"},
     0,
     {{Status::complete, 257, {"257 \"/a\nb\" created\r\n"}}}},
    {"TwoRepliesInOneRead",
     {"150 go\r\n226 done\r\n"},
     0,
     {{Status::complete, 150, {"150 go\r\n"}}, {Status::complete, 226, {"226 done\r\n"}}}},
    {"LineWithoutACodeIsAReplyOfItsOwn",
     {"garbage\r\n200 ok\r\n"},
     0,
     {{Status::complete, 0, {"garbage\r\n"}}, {Status::complete, 200, {"200 ok\r\n"}}}},
    {"ClosedInsideAMultiLineReply",
     {"421-Service closing\r\n421-because"},
     0,
     {{Status::closed, 421, {"421-Service closing\r\n", "421-because"}}, {Status::closed, 0, {}}}},
    {"ReadFailsMidLine",
     {"250 O"},
     -1,
     {{Status::failed, 250, {"250 O"}}}},
};

class ReplyAssembly : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyAssembly, HandsOutWholeReplies)
{
    const Case& c = GetParam();
    Pieces pieces{c.pieces, c.atEnd};
    ReplyReader reader;
    for (const Expected& want : c.replies) {
        Reply reply;
        EXPECT_EQ(reader.readReply(&reply, pieces.read()), want.status);
        EXPECT_EQ(reply.code, want.code);
        EXPECT_EQ(reply.lines, want.lines);
    }
    EXPECT_EQ(reader.buffered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyAssembly, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyReader, ReadsInLargePiecesAndKeepsWhatFollowsAReply)
{
    // A listing-sized burst arrives in one read, not one read per byte.
    std::string listing;
    for (int i = 0; i < 200; ++i)
        listing += "-rw-r--r-- 1 joe joe 12 Dec 14 06:12 file" + std::to_string(i) + "\r\n";
    Pieces pieces{{"150 go\r\n" + listing}};
    ReplyReader reader;
    Reply reply;
    ASSERT_EQ(reader.readReply(&reply, pieces.read()), Status::complete);
    EXPECT_EQ(reply.code, 150u);
    EXPECT_EQ(pieces.reads, 1);
    // The rest stays for the next reader of this connection, raw or by line.
    unsigned char first[4];
    ASSERT_EQ(reader.takeBuffered(first, sizeof first), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 4), "-rw-");
    std::string line;
    ASSERT_EQ(reader.readLine(&line, pieces.read()), Status::complete);
    EXPECT_EQ(line, "r--r-- 1 joe joe 12 Dec 14 06:12 file0\r\n");
}

TEST(ReplyReader, RepliesAndLinesBeyondTheCapFail)
{
    const std::size_t cap = ReplyReader::kMaxReplyLength;
    {
        // Many short lines of one reply add up past the cap.
        std::string many = "250-start\r\n";
        while (many.size() <= cap)
            many += "250-" + std::string(60, 'x') + "\r\n";
        Pieces pieces{{many + "250 end\r\n"}};
        ReplyReader reader;
        Reply reply;
        EXPECT_EQ(reader.readReply(&reply, pieces.read()), Status::tooLong);
    }
    {
        // One line that never ends stops at the cap instead of growing without bound.
        Pieces pieces{{std::string(cap + 10, 'n')}};
        ReplyReader reader;
        std::string line;
        EXPECT_EQ(reader.readLine(&line, pieces.read()), Status::tooLong);
        EXPECT_LE(pieces.reads, 6);
    }
    {
        // Just below the cap is fine.
        std::string line(cap - 2, 'd');
        line += "\r\n";
        Pieces pieces{{line}};
        ReplyReader reader;
        Reply reply;
        EXPECT_EQ(reader.readReply(&reply, pieces.read()), Status::complete);
        EXPECT_EQ(reply.text(), line);
    }
}

} // namespace
