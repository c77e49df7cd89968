/*
 * Looks up processes through the pidof command and formats lists of names as JSON strings.
 * PidsOfName splits the text that PidofText fetches.
 */
#include "kibo/utils/process_names.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kibo/utils/utils.h"

namespace kibo {

bool PidofText(const std::string& name, std::string& text) {
    std::string out;
    if (!Utils::ExecuteCommand(Command{"pidof", name}, out)) {
        return false;
    }
    // Drops the final newline, so "812 640\n" becomes "812 640".
    if (!out.empty()) {
        out.pop_back();
    }
    text = std::move(out);
    return true;
}

bool PidsOfName(const std::string& name, std::vector<std::string>& pids) {
    std::string text;
    if (!PidofText(name, text)) {
        return false;
    }
    std::vector<std::string> words;
    Utils::Split(text, " ", words);
    // Pids are added after those already in the list, and words that IsDigits rejects are dropped.
    for (std::string& word : words) {
        if (Utils::IsDigits(word)) {
            pids.push_back(std::move(word));
        }
    }
    return true;
}

std::string QuotedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        // Each name gets a fresh writer because a rapidjson Writer produces one root value.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        if (!out.empty()) {
            out += ", ";
        }
        out.append(buffer.GetString(), buffer.GetSize());
    }
    return out;
}

}  // namespace kibo
