/*
 * Pins the console text that the bag commands print. The extract and fix tests walk tables of
 * numeric codes, capture stdout around one call per row and compare the whole output, so a changed
 * space or newline in a command fails here. The extract test checks the return value as well. The
 * time test calls a static formatter directly and sets the process time zone first, because its
 * expected texts depend on it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tix/shell/tixbag/tix_bag_extract_cmd.h"
#include "tix/shell/tixbag/tix_bag_fix_cmd.h"
#include "tix/shell/tixbag/tix_bag_info_cmd.h"

using namespace tix::tixbag;

namespace {

TEST(BagCommandsTest, ExtractResultCodeTable) {
    TixBagExtractCmd cmd;
    TixBagExtractCmd::Param p;
    p.inputFile = "in.bag";
    p.outputFile = "out.bag";
    p.startTime = "1.5";
    p.endTime = "9";
    // Argument errors (1 to 4, 17 and 18) return -2, the other failures return -1, and only 0
    // prints nothing. Codes 19 and 255 get the same text and result as 9, which pins the fallback
    // for codes without a message of their own.
    const struct {
        int code;
        int result;
        std::string line;
    } table[] = {
        {0, 0, ""},
        {1, -2, "[ERROR]: Input file and output file cannot be same\n"},
        {2, -2, "[ERROR]: Start time '1.5' excceeds limit\n"},
        {3, -2, "[ERROR]: End time '9' excceeds limit\n"},
        {4, -2, "[ERROR]: Invalid time range\n"},
        {5, -1, "[ERROR]: Free disk space is less than 1GB\n"},
        {6, -1, "[ERROR]: Cannot find any avaliable event\n"},
        {7, -1, "[ERROR]: Cannot read data from file 'in.bag'\n"},
        {8, -1, "[ERROR]: Cannot write data to file 'out.bag'\n"},
        {9, -1, "[ERROR]: Internal error\n"},
        {10, -1, "[ERROR]: [in.bag] is not a valid file name\n"},
        {11, -1, "[ERROR]: [out.bag] is not a valid file name\n"},
        {12, -1, "[ERROR]: Something wrong with compression!\n"},
        {13, -1, "[ERROR]: Something wrong with decompression!\n"},
        {14, -1, "[ERROR]: Something wrong with chunk data compression!\n"},
        {15, -1, "[ERROR]: Something wrong with chunk data decompression!\n"},
        {16, -1, "[ERROR]: Rename file failed. Maybe out.bag does not exist!\n"},
        {17, -2, "[ERROR]: Domain id must be an integer [0 63].\n"},
        {18, -2, "[ERROR]: IP must be legal.\n"},
        {19, -1, "[ERROR]: Internal error\n"},
        {255, -1, "[ERROR]: Internal error\n"},
    };
    for (const auto& row : table) {
        // Only one stdout capture can be open at a time, so each row closes its own through
        // GetCapturedStdout before the next row starts.
        testing::internal::CaptureStdout();
        const int r = cmd.HandleApiResult(p, static_cast<std::uint8_t>(row.code));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line) << row.code;
        EXPECT_EQ(r, row.result) << row.code;
    }
}

TEST(BagCommandsTest, FixReportTable) {
    const std::string name = "/d/x.bag.active";
    const struct {
        int code;
        std::string out;
    } table[] = {
        {0, "[INFO]: Opening: " + name + "\n"},
        {1, "[ERROR]: Open file failed: " + name + "\n"},
        {2, "[INFO]: No messages to fix on specified file.  Exiting.\n"},
        {4, "[INFO]: Fixed to " + name + "\n"},
        {5, "[WARNING]: Less than 1GB of space free on disk with " + name + "\n"},
        {6, "[ERROR]: Open invalid path : " + name + "\n"},
        {7, "[ERROR]: Something wrong with compression!\n"},
        {8, "[ERROR]: Something wrong with decompression!\n"},
        {9, "\r" + std::string(53, ' ') + "\r[ERROR]: Something wrong with chunk data compression!"},
        {10, "\r" + std::string(55, ' ') + "\r[ERROR]: Something wrong with chunk data decompression!"},
        // The line after a redrawn one (9, 10) begins on a line of its own.
        {11, "\n[ERROR]: Close file failed: " + name + "\n"},
        {12, "[ERROR]: Rename file failed. Maybe " + name + " does not exist!\n"},
        {13, "[ERROR]: Unknown type[13]\n"},
    };
    // Rows must run in table order. Row 11 expects a leading newline because row 10 left the
    // cursor on a redrawn line, and since each row has a new command, that state outlives the
    // command object.
    for (const auto& row : table) {
        // A fresh command per report: failures are remembered per command.
        TixBagFixCmd cmd;
        testing::internal::CaptureStdout();
        cmd.PrintFixInfo(static_cast<FixPrintType>(row.code), FixEchoInfo(name));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out) << row.code;
    }
    // The progress line redraws itself over the last one, across commands.
    FixEchoInfo info;
    info.totalCount_ = 120;
    TixBagFixCmd cmd;
    testing::internal::CaptureStdout();
    // Going from 9 to 10 makes the line one character longer, so the blanking has to cover the new
    // width and not just the old one.
    for (std::uint32_t i : {9U, 10U}) {
        info.fixedCount_ = i;
        cmd.PrintFixInfo(FixPrintType::PROGRESS, info);
    }
    const std::string first = testing::internal::GetCapturedStdout();
    const std::string line9 = "\r [FIXING]  Duration: 9 / 120";
    const std::string line10 = "\r [FIXING]  Duration: 10 / 120";
    // Only the last 89 characters are compared (29 + 1 + 29 + 30), which leaves out whatever was
    // printed before the first progress line. line9.size() counts its own carriage return, so 29
    // is also the visible width of line10, the number of blanks expected.
    EXPECT_EQ(first.substr(first.size() - line9.size() - 1 - line9.size() - line10.size()),
              line9 + "\r" + std::string(line9.size(), ' ') + line10);
}

TEST(BagCommandsTest, InfoTimeText) {
    // The expected texts are in UTC. The setting stays in force for the rest of the process, and
    // tzset makes the C library take it up.
    setenv("TZ", "UTC", 1);
    tzset();
    // The input is in milliseconds. A zero remainder prints as ".0", while others keep three
    // digits, so 45 becomes ".045".
    EXPECT_EQ(TixBagInfoCmd::GetSytemTime(1704460245000ULL), "Jan 5 2024 13:10:45.0 (1704460245.0)");
    EXPECT_EQ(TixBagInfoCmd::GetSytemTime(1704460245045ULL), "Jan 5 2024 13:10:45.045 (1704460245.045)");
    EXPECT_EQ(TixBagInfoCmd::GetSytemTime(1704460245123ULL), "Jan 5 2024 13:10:45.123 (1704460245.123)");
    // Day, hour, minute and second are not padded: midnight and five seconds gives 0:0:5.
    EXPECT_EQ(TixBagInfoCmd::GetSytemTime(1733011205009ULL), "Dec 1 2024 0:0:5.009 (1733011205.009)");
}

}  // namespace
