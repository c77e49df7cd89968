// Argument vectors through the option grammar. The input is the arguments
// separated by NUL bytes; its first byte picks the slot layout and the start
// index. Whatever the grammar accepts is made of the arguments it was given.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tix/shell/tix_command.h"

namespace {

using tix::TixCmdOpt;
using tix::TixCmdPara;

std::vector<TixCmdOpt> Options() {
    return {{1, false, "h", "help", ""},      {2, false, "p", "publisher", ""},
            {3, false, "a", "all", ""},       {4, true, "c", "communicable", ""},
            {5, true, "t", "", ""},           {13, true, "", "events", ""},
            {14, true, "", "skip-events", ""}};
}

// Multi-value declarations first, then positional slots; the last two are faulty
// (an id that is no number, and no slot at all).
std::vector<TixCmdPara> Slots(unsigned layout) {
    switch (layout % 5) {
        case 0:
            return {{0, {"13"}}, {1, {"0xe"}}, {2, {}}};
        case 1:
            return {{0, {}}, {1, {}}};
        case 2:
            return {{0, {"13"}}};
        case 3:
            return {{0, {"events"}}, {1, {}}};
        default:
            return {};
    }
}

bool IsArgOrPart(const std::string& value, const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == value ||
            (a.size() > value.size() && a.compare(a.size() - value.size(), value.size(), value) == 0 &&
             a[a.size() - value.size() - 1] == '=')) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The grammar's messages go nowhere.
    std::cout.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const unsigned layout = data[0] & 0x0f;
    const std::uint64_t start = data[0] >> 6;
    std::vector<std::string> args = {"tixbag", "play"};
    std::string current;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);

    auto opts = Options();
    auto paras = Slots(layout);
    const tix::TixCommand cmd;
    const std::int32_t r = cmd.ParseCmdLine(args, start, opts, paras);
    if (r != 0 && r != -1 && r != -2) {
        std::abort();
    }
    if (r != 0) {
        return 0;
    }
    const std::vector<std::string> given(
        args.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(start, args.size())), args.end());
    for (const auto& o : opts) {
        if (!o.value.empty() && o.value != tix::TixCommand::kFlagGiven && !IsArgOrPart(o.value, given)) {
            std::abort();
        }
    }
    for (const auto& p : paras) {
        for (const auto& v : p.values) {
            if (!IsArgOrPart(v, given)) {
                std::abort();
            }
        }
    }
    return 0;
}
