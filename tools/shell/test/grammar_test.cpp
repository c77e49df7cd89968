/*
 * Runs the command-line parser of TixCommand over tables of argument lists and compares the result
 * code, the printed text, the option values and the slot contents with what each row expects.
 * ParseCmdLine writes into the option and parameter vectors it is given, so the table tests build
 * new ones for each row and inspect them after the call. Output is captured around the parse
 * alone, which keeps gtest's own messages out of the comparison. Further tests cover slot
 * declarations, the lookup helpers and the base command. The last test swaps the buffer of
 * std::cout to see whether lines printed by two threads stay whole.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tix/shell/tix_command.h"

using tix::TixCmdOpt;
using tix::TixCmdPara;
using tix::TixCommand;

namespace {

// Options shaped like those of the list and play commands: flags h, p, a; c
// takes a value; events and skip take several values (slots 0 and 1).
std::vector<TixCmdOpt> Options() {
    // Ids 13 and 14 have an empty short name, so only their long names reach them. The same ids
    // must appear in the slot declarations of the table test, which ties these options to their
    // slots.
    return {{1, false, "h", "help", ""},  {2, false, "p", "publisher", ""},
            {3, false, "a", "all", ""},   {4, true, "c", "communicable", ""},
            {13, true, "", "events", ""}, {14, true, "", "skip-events", ""}};
}

// One row of the table. The rows are filled by position, so a new field or a changed order here
// means editing them all. What is expected holds for refused lines too: options and words read
// before the error keep their values.
struct Case {
    std::vector<std::string> args;  // after program name and subcommand
    std::int32_t result;
    std::string out;
    std::map<std::int32_t, std::string> values;  // option id -> value; others stay empty
    std::vector<std::string> events;
    std::vector<std::string> skip;
    std::vector<std::string> positional;
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Every option holds the value of values (option id -> value), the others none.
void ExpectValues(const std::vector<TixCmdOpt>& opts, const std::map<std::int32_t, std::string>& values,
                  const std::string& label) {
    for (const auto& o : opts) {
        // An id missing from the map is expected to be empty, not skipped, so an option that gets
        // set by mistake fails the row.
        const auto want = values.find(o.optId);
        EXPECT_EQ(o.value, want == values.end() ? "" : want->second) << label << " option " << o.optId;
    }
}

TEST(GrammarTest, TableOfCommandLines) {
    // Both sides of the length limit: the dash and 4999 letters make 5000 characters, which still
    // parse as a group of -p flags, while one letter more is refused with -1.
    const std::string group5000 = "-" + Repeat('p', 4999);
    const std::string group5001 = "-" + Repeat('p', 5000);
    // A group may hold flags only, so -pa sets both and -ca is refused because c takes a value. A
    // long option splits at its first equals sign, so --communicable=a=b yields a=b, and a flag
    // ignores what follows the sign. A multi-value option takes words until the next option: in
    // "--events e1 -p b.bag --events e2" the -p ends the list, b.bag becomes positional and e2
    // joins e1.
    const std::vector<Case> cases = {
        {{}, 0, "", {}, {}, {}, {}},
        {{"-pa"}, 0, "", {{2, "Y"}, {3, "Y"}}, {}, {}, {}},
        {{"-ca"},
         -1,
         "[ERROR]: Invalid option -- '-ca'\nTry '--help' for more information.\n",
         {},
         {},
         {},
         {}},
        {{"-pq"},
         -1,
         "[ERROR]: Invalid option -- '-pq'\nTry '--help' for more information.\n",
         {},
         {},
         {},
         {}},
        {{"-c", "x"}, 0, "", {{4, "x"}}, {}, {}, {}},
        {{"--communicable=network"}, 0, "", {{4, "network"}}, {}, {}, {}},
        {{"--communicable", "network"}, 0, "", {{4, "network"}}, {}, {}, {}},
        {{"--communicable=a=b"}, 0, "", {{4, "a=b"}}, {}, {}, {}},
        {{"--communicable="}, -1, "[ERROR]: Option --communicable=: invalid value: ''\n", {}, {}, {}, {}},
        {{"--help=yes"}, 0, "", {{1, "Y"}}, {}, {}, {}},
        {{"-c", "one", "-c", "two"}, 0, "", {{4, "two"}}, {}, {}, {}},
        {{"-c", "-p"}, -2, "[ERROR]: 'communicable' need a value\n", {}, {}, {}, {}},
        {{"--communicable", "--help"}, -2, "[ERROR]: 'communicable' need a value\n", {}, {}, {}, {}},
        {{"-p", "-c"}, -2, "[ERROR]: -c option requires an argument\n", {{2, "Y"}}, {}, {}, {}},
        {{"--events"}, -2, "[ERROR]: --events option requires an argument\n", {}, {}, {}, {}},
        {{"-c", ""}, 0, "", {}, {}, {}, {}},
        {{"", "x"}, 0, "", {}, {}, {}, {"", "x"}},
        {{"a.bag", "--events", "e1", "e2"}, 0, "", {{13, "Y"}}, {"e1", "e2"}, {}, {"a.bag"}},
        {{"--events", "e1", "a.bag"}, 0, "", {{13, "Y"}}, {"e1", "a.bag"}, {}, {}},
        {{"--events", "e1", "-p", "b.bag", "--events", "e2", "--skip-events", "s1", "s2", "s3"},
         0,
         "",
         {{2, "Y"}, {13, "Y"}, {14, "Y"}},
         {"e1", "e2"},
         {"s1", "s2", "s3"},
         {"b.bag"}},
        {{"--events", "-p"}, -2, "[ERROR]: 'events' need a value\n", {}, {}, {}, {}},
        {{group5000}, 0, "", {{2, "Y"}}, {}, {}, {}},
        {{group5001}, -1, "[ERROR]: Legnth of arg[" + group5001 + "] is more than 5000\n", {}, {}, {}, {}},
        // A lone "-" is a word, never dropped.
        {{"-"}, 0, "", {}, {}, {}, {"-"}},
        {{"--events", "e1", "-", "e2"}, 0, "", {{13, "Y"}}, {"e1"}, {}, {"-", "e2"}},
        {{"-c", "-"}, -2, "[ERROR]: 'communicable' need a value\n", {}, {}, {}, {}},
        {{"--"}, -1, "[ERROR]: Invalid option -- '--'\nTry '--help' for more information.\n", {}, {}, {}, {}},
        {{"--nosuch"},
         -1,
         "[ERROR]: Invalid option -- '--nosuch'\nTry '--help' for more information.\n",
         {},
         {},
         {},
         {}},
        {{"ok", "a\x1b[2Jb"},
         -2,
         "[ERROR]: There are illegal characters in 'a\\x1b[2Jb'\n",
         {},
         {},
         {},
         {"ok"}},
        {{"tab\there"}, -2, "[ERROR]: There are illegal characters in 'tab\\x09here'\n", {}, {}, {}, {}},
        {{"caf\xc3\xa9"}, -2, "[ERROR]: There are illegal characters in 'caf\\xc3\\xa9'\n", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"tixbag", "play"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto opts = Options();
        // A slot starts out holding the id of its option as text, in decimal or hex: 13 is events
        // and 0xe is 14, skip-events. The parse replaces that text with the collected words, so
        // the slots of a row without these options must come back empty. The slot declared empty
        // takes the positional words.
        std::vector<TixCmdPara> paras = {{0, {"13"}}, {1, {"0xe"}}, {2, {}}};
        const TixCommand cmd;
        testing::internal::CaptureStdout();
        // The index 2 skips the program name and the subcommand.
        const std::int32_t r = cmd.ParseCmdLine(args, 2, opts, paras);
        const std::string out = testing::internal::GetCapturedStdout();
        // Cut to 40 characters because the rows on the length limit have arguments of about 5000.
        const std::string label = c.args.empty() ? "(none)" : c.args.front().substr(0, 40);
        EXPECT_EQ(r, c.result) << label;
        EXPECT_EQ(out, c.out) << label;
        ExpectValues(opts, c.values, label);
        EXPECT_EQ(paras[0].values, c.events) << label;
        EXPECT_EQ(paras[1].values, c.skip) << label;
        EXPECT_EQ(paras[2].values, c.positional) << label;
    }
}

// The grammar of a command whose parameters are values (a method call):
// negative numbers are values, "--" ends the options; option values and
// every other option parse as before. With names, both stay options.
TEST(GrammarTest, ValuesTakeNegativeNumbersAndEndOfOptions) {
    struct ValueCase {
        tix::TixArgs kind;
        std::vector<std::string> args;
        std::int32_t result;
        std::string out;
        std::map<std::int32_t, std::string> values;
        std::vector<std::string> positional;
    };
    const auto values = tix::TixArgs::kValues;
    const auto names = tix::TixArgs::kNames;
    const std::string invalid = "Try '--help' for more information.\n";
    // With values, a dash followed by a number is a word, and -5abc passes as well, but "-." has
    // no digit and is refused. Only the first "--" is swallowed; a later one is an ordinary word.
    // An option's value is stricter: --path=-5 works, while -p followed by -5 is an error.
    const std::vector<ValueCase> cases = {
        {values, {"/m", "-5", "22", "x"}, 0, "", {}, {"/m", "-5", "22", "x"}},
        {values, {"/m", "-0x1F", "-.5", "-1e3", "-5abc"}, 0, "", {}, {"/m", "-0x1F", "-.5", "-1e3", "-5abc"}},
        {values, {"/m", "-h", "-5"}, 0, "", {{1, "Y"}}, {"/m", "-5"}},
        {values, {"/m", "--", "-x", "--help", "--", "-p"}, 0, "", {}, {"/m", "-x", "--help", "--", "-p"}},
        {values, {"--", "/m"}, 0, "", {}, {"/m"}},
        {values, {"/m", "--path=-5", "-1"}, 0, "", {{2, "-5"}}, {"/m", "-1"}},
        {values, {"/m", "-p", "-5"}, -2, "[ERROR]: 'path' need a value\n", {}, {"/m"}},
        {values, {"/m", "-p", "--"}, -2, "[ERROR]: 'path' need a value\n", {}, {"/m"}},
        {values, {"/m", "-x"}, -1, "[ERROR]: Invalid option -- '-x'\n" + invalid, {}, {"/m"}},
        {values, {"/m", "-."}, -1, "[ERROR]: Invalid option -- '-.'\n" + invalid, {}, {"/m"}},
        {values, {"/m", "-"}, 0, "", {}, {"/m", "-"}},
        {values, {"/m", "5", "-", "x"}, 0, "", {}, {"/m", "5", "-", "x"}},
        {names, {"/m", "-"}, 0, "", {}, {"/m", "-"}},
        {names, {"/m", "-5"}, -1, "[ERROR]: Invalid option -- '-5'\n" + invalid, {}, {"/m"}},
        {names, {"/m", "--", "x"}, -1, "[ERROR]: Invalid option -- '--'\n" + invalid, {}, {"/m"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"tixmethod", "call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Here p takes a value, unlike the flag p of Options(), so that the rows can put a
        // negative number or "--" where a value is due.
        std::vector<TixCmdOpt> opts = {{1, false, "h", "help", ""}, {2, true, "p", "path", ""}};
        std::vector<TixCmdPara> paras = {{1, {}}};
        const TixCommand cmd;
        testing::internal::CaptureStdout();
        const std::int32_t r = cmd.ParseCmdLine(args, 2, opts, paras, c.kind);
        const std::string out = testing::internal::GetCapturedStdout();
        std::string label = c.kind == values ? "values:" : "names:";
        for (const auto& a : c.args) {
            label += " " + a;
        }
        EXPECT_EQ(r, c.result) << label;
        EXPECT_EQ(out, c.out) << label;
        ExpectValues(opts, c.values, label);
        EXPECT_EQ(paras[0].values, c.positional) << label;
    }
    // A digit that names a short option stays that option.
    std::vector<TixCmdOpt> digit = {{1, false, "5", "five", ""}};
    std::vector<TixCmdPara> paras = {{1, {}}};
    // The option lookup comes before the number rule: -5 matches the short name and sets the flag,
    // while -6 matches nothing and falls through to the positional slot.
    ASSERT_EQ(TixCommand().ParseCmdLine({"t", "x", "-5", "-6"}, 2, digit, paras, values), 0);
    EXPECT_EQ(digit[0].value, "Y");
    EXPECT_EQ(paras[0].values, (std::vector<std::string>{"-6"}));
}

TEST(GrammarTest, PositionalSlotsFillInOrderAndTheLastTakesTheRest) {
    const TixCommand cmd;
    std::vector<TixCmdOpt> opts = {{1, false, "h", "help", ""}};
    std::vector<TixCmdPara> paras = {{1, {}}, {2, {}}};
    // The first slot takes one word, a, and the last takes b and c. The -h between them sets its
    // flag without using up a slot or ending the last one.
    ASSERT_EQ(cmd.ParseCmdLine({"t", "x", "a", "b", "-h", "c"}, 2, opts, paras), 0);
    EXPECT_EQ(paras[0].values, (std::vector<std::string>{"a"}));
    EXPECT_EQ(paras[1].values, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(opts[0].value, "Y");

    // A start index past the end changes nothing but the multi-value declarations.
    std::vector<TixCmdPara> multi = {{0, {"7"}}, {1, {}}};
    // Nothing is parsed from index 5 of a two-word line, yet the declaration "7" is still cleared,
    // although no option has that id.
    ASSERT_EQ(cmd.ParseCmdLine({"t", "x"}, 5, opts, multi), 0);
    EXPECT_TRUE(multi[0].values.empty());
}

TEST(GrammarTest, BadSlotDeclarationIsReported) {
    const TixCommand cmd;
    std::vector<TixCmdOpt> opts = Options();
    // A declaration must be a numeric id; the long name of an option is not accepted in its place.
    std::vector<TixCmdPara> paras = {{0, {"events"}}, {1, {}}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmd.ParseCmdLine({"t", "x", "a"}, 2, opts, paras), -2);
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the start is compared, since the text after it comes from the caught exception and may
    // differ between standard libraries. Searching backwards from position 0 can match nowhere but
    // at the start.
    EXPECT_EQ(out.rfind("[ERROR]: Para list config error! exception caught: ", 0), 0U) << out;
}

TEST(GrammarTest, LookupsAndBaseCommand) {
    const TixCommand cmd;
    const std::vector<TixCmdOpt> opts = {{1, false, "", "", ""}, {2, true, "x", "xx", ""}};
    // The result is the kind of word: 2 for a leading "--", 1 for a single leading dash and 3 for
    // the rest, including an empty word and one with a dash further in.
    EXPECT_EQ(cmd.IsOption("--"), 2);
    EXPECT_EQ(cmd.IsOption("-"), 1);
    EXPECT_EQ(cmd.IsOption(""), 3);
    EXPECT_EQ(cmd.IsOption("a-b"), 3);
    // An empty long name matches "--" and "--=..." only.
    EXPECT_EQ(cmd.GetOptInfoByLongName("--", opts), &opts[0]);
    EXPECT_EQ(cmd.GetOptInfoByLongName("--=v", opts), &opts[0]);
    // The value after the equals sign plays no part in the match, but the name must match in full:
    // --x finds neither the long name xx nor the short name x. The lookups return pointers into
    // opts, hence the comparison of addresses.
    EXPECT_EQ(cmd.GetOptInfoByLongName("--xx=v", opts), &opts[1]);
    EXPECT_EQ(cmd.GetOptInfoByLongName("--x", opts), nullptr);
    EXPECT_EQ(cmd.GetOptInfoByShortName('x', opts), &opts[1]);
    EXPECT_EQ(cmd.GetOptInfoByOptID(3, opts), nullptr);

    TixCommand base;
    testing::internal::CaptureStdout();
    EXPECT_EQ(base.ExecuteCommand({"a", "b", "c"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[INFO]: This is the base class of tix command. Input size is:3\n");
}

}  // namespace

namespace {

// A console that takes each write whole, as stdio does under its lock.
class LockedConsole : public std::streambuf {
  public:
    // Guarded by lock_ while threads write; the test reads it without the lock, which is sound
    // only after both threads are joined.
    std::string text;

  protected:
    // The class sets up no put area, so single characters written to the stream arrive here one by
    // one, each under its own lock.
    int_type overflow(int_type c) override {
        const std::lock_guard<std::mutex> hold(lock_);
        text += traits_type::to_char_type(c);
        return c;
    }
    // The lock covers one call only. A line therefore stays whole only if its text and its newline
    // arrive in the same write; split into two, the other thread could get in between.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::lock_guard<std::mutex> hold(lock_);
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }

  private:
    std::mutex lock_;
};

// Two threads printing at once (a player's key thread beside its report)
// never mix their lines.
TEST(PrintLine, LinesOfTwoThreadsStayWhole) {
    constexpr int kLines = 20000;
    LockedConsole console;
    // The old buffer must be put back before console goes out of scope, or std::cout would keep a
    // pointer to a destroyed object. Both threads are joined first, so neither prints during the
    // switch.
    std::streambuf* saved = std::cout.rdbuf(&console);
    auto print = [](const std::string& line) {
        for (int i = 0; i < kLines; ++i) {
            tix::TixPrintLine(line);
        }
    };
    std::thread a(print, "[INFO]: aaaa");
    std::thread b(print, "[ERROR]: bbbb");
    a.join();
    b.join();
    std::cout.rdbuf(saved);
    std::istringstream lines(console.text);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Two mixed lines would give a line that equals neither text, for example both messages
        // run together followed by an empty line.
        ASSERT_TRUE(line == "[INFO]: aaaa" || line == "[ERROR]: bbbb") << "line " << count << ": " << line;
    }
    // Catches lines that were lost or doubled, which the comparison of contents alone would let
    // through: 40000 are due.
    EXPECT_EQ(count, 2 * kLines);
}

}  // namespace
