// Writes a model file of the framework's format:
//   plexa_mkmodel [--inputs N] [--layers W1,W2,...] [--seed S] [--force] OUTPUT
// Defaults: 1024 inputs, layers 1024,1024,16, seed 1. An existing OUTPUT is
// replaced only with --force. The file is written under OUTPUT + ".tmp" and
// renamed once complete.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plexa/model_file.h"
#include "tix/base/standard_output.h"

namespace {

// Accepts 1 to max in plain decimal digits; zero is refused, for the seed as well. The length
// limit keeps stoull from overflowing, and value is written only on success.
bool ParseU32(const std::string& text, std::uint32_t max, std::uint32_t& value) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long long v = std::stoull(text);
    if (v == 0 || v > max) {
        return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: plexa_mkmodel [--inputs N] [--layers W1,W2,...] [--seed S] [--force] OUTPUT\n");
    // Status 2 stands for a bad command line; failures with the files give 1.
    return 2;
}

// write may take only part of the data, so the loop goes on from the first byte not yet written.
bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure, since retrying without progress could loop forever.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

namespace {

// All arguments and the resulting size are checked before the model is generated or a file
// created, so a bad command line leaves nothing behind.
int Run(int argc, char** argv) {
    std::uint32_t inputs = 1024;
    std::vector<std::uint32_t> widths{1024, 1024, 16};
    std::uint32_t seed = 1;
    bool force = false;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given last without its value does not match here and ends in the usage
        // message.
        if ((arg == "--inputs" || arg == "--layers" || arg == "--seed") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--inputs" && !ParseU32(value, Plexa::kModelMaxWidth, inputs)) {
                std::fprintf(stderr, "plexa_mkmodel: bad --inputs \"%s\" (1..%u)\n", value.c_str(),
                             Plexa::kModelMaxWidth);
                return 2;
            }
            if (arg == "--seed" && !ParseU32(value, 0xFFFFFFFFU, seed)) {
                std::fprintf(stderr, "plexa_mkmodel: bad --seed \"%s\"\n", value.c_str());
                return 2;
            }
            if (arg == "--layers") {
                widths.clear();
                std::size_t pos = 0;
                // The <= lets a trailing comma count: in "8," the second item starts at position
                // 2, the end of the text, and is refused as empty. An empty list is refused the
                // same way.
                while (pos <= value.size()) {
                    std::size_t comma = value.find(',', pos);
                    std::string item =
                        value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                    std::uint32_t w = 0;
                    if (!ParseU32(item, Plexa::kModelMaxWidth, w) ||
                        widths.size() >= Plexa::kModelMaxLayers) {
                        std::fprintf(stderr, "plexa_mkmodel: bad --layers \"%s\" (1..%u layers of 1..%u)\n",
                                     value.c_str(), Plexa::kModelMaxLayers, Plexa::kModelMaxWidth);
                        return 2;
                    }
                    widths.push_back(w);
                    if (comma == std::string::npos) {
                        break;
                    }
                    pos = comma + 1;
                }
            }
        } else if (arg == "--force") {
            force = true;
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            output = arg;
        } else {
            // Reached by unknown options, empty arguments and a second output name.
            return Usage();
        }
    }
    if (output.empty()) {
        return Usage();
    }
    // 16 bytes of header, 8 per layer, then 4 for each weight and bias. A layer has one weight per
    // input and one bias per output, hence fanIn + 1. The defaults give 40 + 2 x 4198400 + 65600 =
    // 8462440 bytes.
    std::uint64_t bytes = 16 + 8ULL * widths.size();
    std::uint64_t fanIn = inputs;
    for (std::uint32_t w : widths) {
        bytes += 4ULL * w * (fanIn + 1);
        fanIn = w;
    }
    // Tested on the computed size, before GenerateModel has to allocate anything that large.
    if (bytes > Plexa::kModelMaxBytes) {
        std::fprintf(stderr, "plexa_mkmodel: the model would take %llu bytes (at most %llu)\n",
                     static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(Plexa::kModelMaxBytes));
        return 2;
    }
    struct stat st {};
    // lstat does not follow links, so even a symbolic link that points nowhere counts as existing.
    if (!force && ::lstat(output.c_str(), &st) == 0) {
        std::fprintf(stderr, "plexa_mkmodel: %s exists (use --force to replace it)\n", output.c_str());
        return 1;
    }
    std::string data = Plexa::EncodeModelFile(Plexa::GenerateModel(inputs, widths, seed));
    std::string temp = output + ".tmp";
    // O_EXCL makes the open fail if the temporary name is taken, so two runs cannot write into one
    // file; a leftover from an interrupted run has to be removed first, even with --force. Mode
    // 0600 gives access to the owner only.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "plexa_mkmodel: cannot create %s: %s\n", temp.c_str(), std::strerror(errno));
        return 1;
    }
    // The data is flushed to disk before the rename, so that a crash does not leave the final name
    // on a file with missing contents.
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    // close stands on the left of && so that it runs even when writing has failed; its own error
    // counts too.
    ok = ::close(fd) == 0 && ok;
    // The temporary file is in the same directory, so the rename replaces the output in one step
    // and readers see the old file or the complete new one.
    if (!ok || ::rename(temp.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "plexa_mkmodel: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        ::unlink(temp.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
