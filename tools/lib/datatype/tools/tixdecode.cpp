// Developer tool: decodes one payload given as hex with the definitions of a .msg directory.
//   tixdecode --msg-dir DIR --type T [--protocol dds|someip] [--style 0..3] --hex BYTES
//             [--tree HEX | --pdu HEX]
//   tixdecode --msg-dir DIR --show T
// --tree takes version-prefixed serialization-configuration bytes (SOME/IP tree decoder),
// --pdu version-prefixed PDU-configuration bytes (signal-PDU decoder).
#include <dirent.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/base/json_input.h"
#include "tix/base/standard_output.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/datatype/tix_s2s_deserializer.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"
#include "tix/tools/serialize_config/serialize_config_helper.h"

namespace {

// Seen by the shell as exit status 255, since only the low eight bits of the value are kept.
constexpr int kFailure = -1;

// Appends the bytes written in text to out. Separators are removed before the digits are paired,
// so "0700 0300" and "07:00:03:00" give the same four bytes. An odd number of digits is refused
// before anything is appended; a later failure leaves the bytes read so far in out. Empty text
// succeeds with no bytes.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != ':' && c != ',') {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(digits.substr(i, 2).c_str(), "%2x", &value) != 1) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

// The ShortName of a definition, the name other definitions and the
// registrations refer to it by; empty, with *why, when the text has none.
std::string ShortNameOf(const std::string& text, std::string* why) {
    rapidjson::Document doc;
    // The parser fills in *why itself; the two checks below set their own reason.
    if (!tix::base::ParseJsonInput(doc, text, why)) {
        return "";
    }
    if (!doc.IsObject()) {
        *why = "the text is no JSON object";
        return "";
    }
    const auto it = doc.FindMember("ShortName");
    // The end test has to come first, because the iterator may not be dereferenced when the member
    // is absent.
    if (it == doc.MemberEnd() || !it->value.IsString() || it->value.GetStringLength() == 0U) {
        *why = "no ShortName";
        return "";
    }
    return it->value.GetString();
}

// The definitions of a .msg directory keyed by their ShortName; *why says
// why none was taken when the result is empty.
std::map<std::string, std::string> LoadMsgDir(const std::string& dir, std::string& why) {
    // Limits the buffer allocated for one file to 16777216 bytes.
    constexpr std::streamoff kMaxDefinitionSize = 16 << 20;
    std::map<std::string, std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        why = std::string("The folder cannot be read: ") + std::strerror(errno);
        return out;
    }
    std::size_t skipped = 0;
    while (dirent* e = readdir(d)) {
        const std::string file = e->d_name;
        // The length test drops a file named just ".msg" and also keeps size() - 4 from wrapping
        // around in the comparison.
        if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".msg") != 0) {
            continue;
        }
        std::ifstream in(dir + "/" + file, std::ios::binary | std::ios::ate);
        // The stream was opened at its end, so the position is the file size. A file that did not
        // open gives -1 and is skipped below.
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        if (size < 0 || size > kMaxDefinitionSize) {
            std::cerr << "[WARNING]: " << file << " skipped: unreadable or larger than 16 MiB\n";
            ++skipped;
            continue;
        }
        std::string text(static_cast<std::size_t>(size), '\0');
        // Back to the start, since opening at the end left nothing to read.
        in.seekg(0);
        in.read(text.data(), size);
        // This reason stands when the read falls short; otherwise ShortNameOf replaces it with its
        // own.
        std::string refused = "unreadable";
        const std::string name = in ? ShortNameOf(text, &refused) : "";
        if (name.empty()) {
            std::cerr << "[WARNING]: " << file << " skipped: " << refused << "\n";
            ++skipped;
            continue;
        }
        // When two files share a ShortName, the one read later replaces the earlier, and readdir
        // promises no particular order.
        out[name] = std::move(text);
    }
    closedir(d);
    if (out.empty()) {
        // Tells a folder without any .msg file from one where each such file was refused. The
        // second text points back to the warnings already printed.
        why = skipped == 0U ? std::string("The folder holds no file named *.msg.")
                            : std::to_string(skipped) + " .msg file(s) skipped, each for the reason above.";
    }
    return out;
}

// Keeps the first error line the decoders log: why a decode failed.
class FirstError : public ara::vandu::common::log::LogSink {
  public:
    // Later errors are ignored because the first one is closest to the cause. An error with empty
    // text does not take the slot. The lock lets Write and Text run on different threads.
    void Write(const ara::vandu::common::log::LogRecord& record) override {
        using ara::vandu::common::log::LogLevel;
        std::lock_guard<std::mutex> lock(mutex_);
        if (text_.empty() && (record.level == LogLevel::kError || record.level == LogLevel::kFatal)) {
            text_ = record.text;
        }
    }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    // Mutable so that the const Text() can lock it.
    mutable std::mutex mutex_;
    std::string text_;
};

// Returns the failure code so that callers can write return Usage().
int Usage() {
    std::cerr
        << "usage: tixdecode --msg-dir DIR (--show TYPE | --type TYPE --hex BYTES [--protocol dds|someip]"
           " [--style 0..3] [--tree HEX | --pdu HEX])\n";
    return kFailure;
}

}  // namespace

namespace {

// Reads the options, loads the definitions, then either lists a type (--show) or decodes the
// payload. The result goes to standard output and the return value becomes the exit code. A failed
// decode also prints its result line and reason to standard output, while usage and setup errors
// go to standard error.
int Run(int argc, char** argv) {
    std::map<std::string, std::string> opts{{"--protocol", "dds"}, {"--style", "0"}};
    // Options come in pairs of name and value. A repeated option keeps its last value, and a given
    // one replaces the default above.
    for (int i = 1; i + 1 < argc; i += 2) {
        opts[argv[i]] = argv[i + 1];
    }
    // argc counts the program name, so complete pairs make it odd: "--msg-dir DIR --show T" gives
    // 5. An even count means that an option lacks its value.
    if (argc % 2 == 0 || opts.count("--msg-dir") == 0) {
        return Usage();
    }
    std::string none;
    const auto defs = LoadMsgDir(opts["--msg-dir"], none);
    if (defs.empty()) {
        std::cerr << "[ERROR]: No .msg file in " << opts["--msg-dir"] << "\n" << none << "\n";
        return kFailure;
    }
    // Checked before the payload options, so --show wins when --type is given too.
    if (opts.count("--show") != 0) {
        auto& catalogue = tix::TixDatatypeManager::TixDatatypeManager::GetInstance();
        catalogue.SetDataTypeInfo(std::map<std::string, std::string>(defs.begin(), defs.end()));
        std::vector<tix::DataTypeReturnValue> elements;
        if (!catalogue.GetShowDataTypeResult(opts["--show"], elements)) {
            std::cerr << "[ERROR]: Unknown data type " << opts["--show"] << "\n";
            return kFailure;
        }
        for (const auto& e : elements) {
            // An element without a name is shown as "-" so that the columns stay in place. Value
            // and flags appear only when set, as in "note Text string optional".
            std::cout << (e.name.empty() ? "-" : e.name) << " " << e.typeName << " " << e.kind
                      << (e.value.empty() ? "" : " " + e.value) << (e.isConstant == "true" ? " constant" : "")
                      << (e.isOptional == "true" ? " optional" : "") << "\n";
        }
        return 0;
    }
    std::vector<std::uint8_t> payload;
    const std::string style = opts["--style"];
    // The style must be one character from 0 to 3, which makes the subtraction below yield 0 to 3.
    if (opts.count("--type") == 0 || !ParseHex(opts["--hex"], payload) || style.size() != 1 ||
        style[0] < '0' || style[0] > '3') {
        return Usage();
    }
    const auto format = static_cast<std::uint8_t>(style[0] - '0');
    // Captures its own copy of the definitions, so the decoder that holds the callback does not
    // depend on the local map.
    auto query = [defs](tix::TixDeserializer::DefinitionTable& table) {
        table.insert(defs.begin(), defs.end());
        return true;
    };
    std::unique_ptr<tix::TixDeserializer> decoder;
    using Helper = tix::tixtools::common::SerializeConfigHelper;
    // Picks the decoder: --tree comes before --pdu, and --protocol is read only when neither is
    // given.
    if (opts.count("--tree") != 0) {
        std::vector<std::uint8_t> config;
        // Bad hex and a configuration the helper refuses both end as an empty optional and share
        // one error message.
        auto tree = ParseHex(opts["--tree"], config) ? Helper::ChangeRawDataToSomeipSerializeConfig(config)
                                                     : ara::core::Optional<tix::wardend::SerializationNode>();
        if (!tree) {
            std::cerr << "[ERROR]: Invalid serialization configuration\n";
            return kFailure;
        }
        decoder = std::make_unique<tix::tixtools::common::TixSomeipDeserializer>(query, *tree, format, false);
    } else if (opts.count("--pdu") != 0) {
        std::vector<std::uint8_t> config;
        if (!ParseHex(opts["--pdu"], config)) {
            return Usage();
        }
        decoder = std::make_unique<tix::TixS2SDeserializer>(Helper::ChangeRawDataToPduConfigInfo(config),
                                                            query, 0, format);
    } else {
        // Any value other than someip selects DDS.
        const auto protocol = opts["--protocol"] == "someip" ? tix::TixDeserializer::Protocol::SOMEIP
                                                             : tix::TixDeserializer::Protocol::DDS;
        decoder = std::make_unique<tix::TixDeserializer>(protocol, query, 1, 0, format);
    }
    // Added just before decoding, so only errors logged from here on can become the reason. The
    // sink list and this function share ownership, which keeps the text readable after the decode.
    const auto reason = std::make_shared<FirstError>();
    ara::vandu::common::log::LogManager::GetInstance().AddSink(reason);
    // Taken now because the payload is moved into the decoder on the next line and the error
    // message still needs its size.
    const std::size_t size = payload.size();
    const std::string text = decoder->Deserialize(opts["--type"], opts["--type"], std::move(payload), {});
    // An empty result is how a failed decode shows; the code and info of the decoder then tell
    // more.
    if (text.empty()) {
        const int code = static_cast<int>(decoder->GetDeserializationRetCode());
        std::cout << "result code " << code << ": " << decoder->GetDeserializationRetInfo() << "\n";
        // With code 2 the return info is the name of the type that was not found. Other codes use
        // the first logged error: the single byte 07 decoded as Segment gives code 1 and the
        // reason that 2 bytes were needed but 1 was there.
        if (code == 2) {
            std::cout << "[ERROR]: No definition of type " << decoder->GetDeserializationRetInfo() << " in "
                      << opts["--msg-dir"] << "\n";
        } else {
            const std::string why = reason->Text();
            std::cout << "[ERROR]: The " << size << " bytes do not decode as " << opts["--type"]
                      << (why.empty() ? std::string() : ": " + why) << "\n";
        }
        return kFailure;
    }
    std::cout << text << "\n";
    return 0;
}

}  // namespace

// Run is passed as a callable, and what RunCheckedMain returns is the exit code.
int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
