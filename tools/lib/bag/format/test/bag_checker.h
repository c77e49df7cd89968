#ifndef TIX_TIXBAG_TEST_BAG_CHECKER_H
#define TIX_TIXBAG_TEST_BAG_CHECKER_H

// An independent walker of bag files, written from the byte layout alone: it
// shares no code with the reader. It checks every length, position and count
// it can and collects the messages it finds.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bagcheck {

struct Message {
    std::uint32_t connId{0};
    std::uint64_t time{0};
    std::string payload;
    bool operator==(const Message& o) const {
        return connId == o.connId && time == o.time && payload == o.payload;
    }
};

struct Conn {
    std::uint32_t id{0};
    std::string event;
    std::string type;
    std::string msgDef;
    std::uint16_t driverType{0};
    std::uint32_t serializationType{0};
    std::string eventInfo;
    std::uint64_t startTime{0};
    std::uint64_t endTime{0};
    std::uint64_t msgCount{0};
    std::string serializationConfig;
};

struct Result {
    bool ok{false};
    std::string error;
    std::uint32_t version{0};
    std::uint32_t compression{0};
    std::uint64_t headerEnd{0};
    std::uint64_t connectionPos{0};
    std::uint32_t connectionCount{0};
    std::uint32_t chunkCount{0};
    std::vector<std::uint64_t> chunkPositions;
    std::vector<Message> messages;                  // in file order
    std::vector<Conn> tempConnections;              // from the chunk trailers
    std::vector<Conn> connections;                  // final records (finished files)
    std::map<std::uint32_t, std::uint64_t> counts;  // messages per connection
};

// unfinished: the file was never closed; walk the chunk chain up to the
// first chunk that is not complete.
Result Check(const std::string& path, bool unfinished = false);

// Field layouts for a version (names in file order).
std::vector<std::string> FileHeaderFields(std::uint32_t version);

}  // namespace bagcheck

#endif
