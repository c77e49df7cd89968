/*
 * Reads a whole bag file into memory and walks it from front to back, comparing stored lengths,
 * positions and counts with what the walk itself finds. Check runs Walk, which reads the version
 * and file header, then gives each chunk's start to WalkChunk and gets back where the next one
 * begins. Both parse through ReadRecord and Get, which check bounds, and a mismatch travels as a
 * thrown Fail that ends up in Result::error. The version picks field lists and record sizes, so it
 * must be in Result before the first chunk is walked.
 */
#include "bag_checker.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace bagcheck {

namespace {

// Carries a failed check up to Check, or to Walk when the file is unfinished. A handler for
// std::exception does not catch it.
struct Fail {
    std::string what;
};

[[noreturn]] void Throw(const std::string& what, std::uint64_t at) {
    std::ostringstream s;
    s << what << " at " << at;
    throw Fail{s.str()};
}

template <typename T>
T Get(const std::string& b, std::uint64_t at) {
    // The first comparison keeps the subtraction from wrapping. With 10 bytes and at = 8, a
    // four-byte read has 2 bytes left and throws.
    if (at > b.size() || b.size() - at < sizeof(T)) {
        Throw("read past end", at);
    }
    T v{};
    std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

struct Record {
    std::vector<std::pair<std::string, std::string>> fields;  // in order
    std::uint64_t end{0};                                     // after the fields
    // The reference points into this Record and lives no longer than it. A missing name throws
    // instead of giving an empty value.
    const std::string& Value(const std::string& name) const {
        for (const auto& f : fields) {
            if (f.first == name) {
                return f.second;
            }
        }
        throw Fail{"missing field " + name};
    }
    template <typename T>
    T Num(const std::string& name) const {
        const std::string& v = Value(name);
        if (v.size() != sizeof(T)) {
            throw Fail{"field " + name + " has width " + std::to_string(v.size())};
        }
        T out{};
        std::memcpy(&out, v.data(), sizeof(T));
        return out;
    }
};

// Parses a four-byte header length and then fields, each with its own four-byte length and the
// form name=value. The names must match expected in number and order. The end it returns is where
// the record's data begins, which the caller reads.
Record ReadRecord(const std::string& b, std::uint64_t at, const std::vector<std::string>& expected) {
    Record r;
    const auto headerLen = Get<std::uint32_t>(b, at);
    std::uint64_t cur = at + 4;
    const std::uint64_t end = cur + headerLen;
    if (end > b.size()) {
        Throw("header runs past end", at);
    }
    while (cur < end) {
        const auto len = Get<std::uint32_t>(b, cur);
        cur += 4;
        // Also catches a length prefix that itself straddles the end of the header, since cur is
        // then already beyond end.
        if (cur + len > end) {
            Throw("field runs past header", cur);
        }
        const std::string field = b.substr(cur, len);
        // The first = splits the field, so a binary value may contain that byte too.
        const auto eq = field.find('=');
        if (eq == std::string::npos) {
            Throw("field without =", cur);
        }
        r.fields.emplace_back(field.substr(0, eq), field.substr(eq + 1));
        cur += len;
    }
    if (r.fields.size() != expected.size()) {
        Throw("field count " + std::to_string(r.fields.size()) + " != " + std::to_string(expected.size()),
              at);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (r.fields[i].first != expected[i]) {
            Throw("field " + r.fields[i].first + " where " + expected[i] + " belongs", at);
        }
    }
    r.end = end;
    return r;
}

std::vector<std::string> ChunkHeaderFields(std::uint32_t v) {
    std::vector<std::string> f{"op", "chunkSize"};
    if (v >= 180) {
        f.push_back("chunkCompressedSize");
    }
    if (v >= 150) {
        f.insert(f.end(), {"connectionCount", "chunkInfoRecordPos", "nextChunkPos", "chunkStatus"});
    }
    return f;
}

// The steps follow file order, not version order: msgDef from 1.2 stands ahead of driverType from
// 1.1. ReadConn repeats these version limits, so both must change together.
std::vector<std::string> ConnectionFields(std::uint32_t v) {
    std::vector<std::string> f{"op", "id", "event", "type"};
    if (v >= 120) {
        f.push_back("msgDef");
    }
    if (v >= 110) {
        f.push_back("driverType");
    }
    if (v >= 160) {
        f.push_back("serializationType");
    }
    f.push_back("eventInfo");
    if (v >= 190) {
        f.insert(f.end(), {"startTime", "endTime", "msgCount"});
    }
    if (v >= 210) {
        f.push_back("serializationConfig");
    }
    return f;
}

const std::vector<std::string> kMessageFields{"op", "connectionId", "timeStamp"};
const std::vector<std::string> kIndexFields{"op", "id", "indexcount"};
const std::vector<std::string> kChunkInfoFields{"op", "startTime", "endTime", "connectionCount", "chunkPos"};

void ExpectOp(const Record& r, std::uint8_t op, std::uint64_t at) {
    if (r.Num<std::uint8_t>("op") != op) {
        Throw("op " + std::to_string(r.Num<std::uint8_t>("op")) + " where " + std::to_string(op) + " belongs",
              at);
    }
}

// Reads a connection record from a chunk trailer or from the final section. Fields the version
// lacks keep Conn's defaults. These records have no data part, so next is simply the end of the
// header.
Conn ReadConn(const std::string& b, std::uint64_t at, std::uint32_t v, std::uint64_t& next) {
    const Record r = ReadRecord(b, at, ConnectionFields(v));
    ExpectOp(r, 7, at);
    Conn c;
    c.id = r.Num<std::uint32_t>("id");
    c.event = r.Value("event");
    c.type = r.Value("type");
    if (v >= 120) {
        c.msgDef = r.Value("msgDef");
    }
    if (v >= 110) {
        c.driverType = r.Num<std::uint16_t>("driverType");
    }
    if (v >= 160) {
        c.serializationType = r.Num<std::uint32_t>("serializationType");
    }
    c.eventInfo = r.Value("eventInfo");
    if (v >= 190) {
        c.startTime = r.Num<std::uint64_t>("startTime");
        c.endTime = r.Num<std::uint64_t>("endTime");
        c.msgCount = r.Num<std::uint64_t>("msgCount");
    }
    if (v >= 210) {
        c.serializationConfig = r.Value("serializationConfig");
    }
    next = r.end;
    return c;
}

// Inflates one complete block. windowBits selects the wrapper zlib expects, 15 for a zlib stream
// and 15 + 16 for gzip; at serves the error messages.
std::string Inflate(const std::string& in, int windowBits, std::uint64_t at) {
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit2(&zs, windowBits) != Z_OK) {
        Throw("inflateInit", at);
    }
    std::string out;
    char buf[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    // Each round drains up to 64 KiB. Input that stops short gives Z_BUF_ERROR, which ends the
    // loop just as Z_STREAM_END does; the check after it tells them apart.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof(buf);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof(buf) - zs.avail_out);
    }
    // Released before the check so that the throw does not leak zlib's state.
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        Throw("compressed block does not inflate", at);
    }
    return out;
}

// Walks one chunk at p; returns its next position. Throws when incomplete.
std::uint64_t WalkChunk(const std::string& b, std::uint64_t p, Result& res) {
    const std::uint32_t v = res.version;
    const Record h = ReadRecord(b, p, ChunkHeaderFields(v));
    ExpectOp(h, 5, p);
    const std::uint64_t headerLen = h.end - p;
    // Lengths include the four-byte prefix. The oldest is 4 + 8 for op + 18 for chunkSize = 30,
    // where a field counts its own length prefix, name, = and value.
    const std::uint64_t expectHeader = v >= 180 ? 158 : (v >= 150 ? 130 : 30);
    if (headerLen != expectHeader) {
        Throw("chunk header length " + std::to_string(headerLen), p);
    }
    if (v >= 150 && h.Num<std::uint32_t>("chunkStatus") != 1) {
        Throw("chunk status not 1", p);
    }
    const std::uint64_t d = h.end;
    const auto chunkSize = h.Num<std::uint32_t>("chunkSize");
    std::string data;
    std::uint64_t e = 0;
    if (res.compression == 0) {
        if (v >= 180 && h.Num<std::uint32_t>("chunkCompressedSize") != 0) {
            Throw("uncompressed chunk with compressed size", p);
        }
        if (d + chunkSize > b.size()) {
            Throw("chunk data past end", d);
        }
        data = b.substr(d, chunkSize);
        e = d + chunkSize;
    } else {
        // A compressed chunk is a four-byte length and then the block. chunkCompressedSize covers
        // both, while chunkSize is the inflated size.
        const auto l = Get<std::uint32_t>(b, d);
        if (h.Num<std::uint32_t>("chunkCompressedSize") != l + 4) {
            Throw("chunkCompressedSize != L + 4", p);
        }
        if (d + 4 + l > b.size()) {
            Throw("compressed block past end", d);
        }
        data = Inflate(b.substr(d + 4, l), res.compression == 1 ? 15 + 16 : 15, d);
        if (data.size() != chunkSize) {
            Throw("inflated size != chunkSize", d);
        }
        e = d + 4 + l;
    }
    // Message records, back to back.
    std::map<std::uint64_t, Message> byOffset;
    // Ordered by id, because the pairs in the chunk info are compared in this order further down.
    std::map<std::uint32_t, std::uint32_t> perConn;
    std::uint64_t minT = UINT64_MAX;
    std::uint64_t maxT = 0;
    // off counts from the start of the uncompressed data and is the key that index entries are
    // matched against. A message with 5 payload bytes takes 55 + 4 + 5 = 64, so the next starts at
    // off + 64.
    for (std::uint64_t off = 0; off < data.size();) {
        const Record m = ReadRecord(data, off, kMessageFields);
        ExpectOp(m, 2, off);
        if (m.end - off != 55) {
            Throw("message header not 51 bytes", off);
        }
        const auto len = Get<std::uint32_t>(data, m.end);
        if (m.end + 4 + len > data.size()) {
            Throw("message payload past chunk", off);
        }
        Message msg{m.Num<std::uint32_t>("connectionId"), m.Num<std::uint64_t>("timeStamp"),
                    data.substr(m.end + 4, len)};
        minT = std::min(minT, msg.time);
        maxT = std::max(maxT, msg.time);
        ++perConn[msg.connId];
        byOffset[off] = msg;
        off = m.end + 4 + len;
    }
    // Index records.
    std::uint64_t q = e;
    // Before 1.5 the header does not store this count, so the loop below runs over the connections
    // seen in the data instead.
    const std::uint32_t indexCount = v >= 150 ? h.Num<std::uint32_t>("connectionCount") : 0;
    if (v >= 150 && indexCount != perConn.size()) {
        Throw("index count != connections in chunk", p);
    }
    std::uint32_t lastId = 0;
    std::size_t indexed = 0;
    for (std::uint32_t i = 0; i < perConn.size(); ++i) {
        const Record r = ReadRecord(b, q, kIndexFields);
        ExpectOp(r, 4, q);
        const auto id = r.Num<std::uint32_t>("id");
        const auto n = r.Num<std::uint32_t>("indexcount");
        if (i > 0 && id <= lastId) {
            Throw("index records not in id order", q);
        }
        lastId = id;
        // From 1.8 an entry holds time, position and chunk data position; before that the last is
        // absent. The stored length counts its own four bytes, so two entries of 24 give 52.
        const std::uint64_t entry = v >= 180 ? 24 : 16;
        if (Get<std::uint32_t>(b, r.end) != 4 + entry * n) {
            Throw("index dataLen", q);
        }
        if (perConn[id] != n) {
            Throw("index count != messages of connection", q);
        }
        std::uint64_t prevT = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint64_t at = r.end + 4 + k * entry;
            const auto t = Get<std::uint64_t>(b, at);
            const auto pos = Get<std::uint64_t>(b, at + 8);
            if (t < prevT) {
                Throw("index entries not in time order", at);
            }
            prevT = t;
            // Uncompressed entries hold absolute file positions, compressed ones offsets into the
            // inflated data. A position below d wraps to a huge value that matches no message, and
            // so throws.
            const std::uint64_t off = res.compression == 0 ? pos - d : pos;
            const auto found = byOffset.find(off);
            if (found == byOffset.end() || found->second.connId != id || found->second.time != t) {
                Throw("index entry does not point at its message", at);
            }
            if (v >= 180 && Get<std::uint64_t>(b, at + 16) != d) {
                Throw("index chunkDataPos", at);
            }
            ++indexed;
        }
        q = r.end + 4 + entry * n;
    }
    if (indexed != byOffset.size()) {
        Throw("messages without index entry", p);
    }
    if (v >= 150 && h.Num<std::uint64_t>("chunkInfoRecordPos") != q) {
        Throw("chunkInfoRecordPos", p);
    }
    // Temporary chunk info.
    const Record ci = ReadRecord(b, q, kChunkInfoFields);
    ExpectOp(ci, 6, q);
    // The data length counts its own four bytes here, 4 + 8 * k, whereas Walk expects plain 8 * k
    // in the final chunk info.
    const auto k = ci.Num<std::uint32_t>("connectionCount");
    if (k != perConn.size() || ci.Num<std::uint64_t>("chunkPos") != p ||
        ci.Num<std::uint64_t>("startTime") != minT || ci.Num<std::uint64_t>("endTime") != maxT ||
        Get<std::uint32_t>(b, ci.end) != 4 + 8 * k) {
        Throw("temporary chunk info", q);
    }
    std::uint64_t c = ci.end + 4;
    for (const auto& pc : perConn) {
        if (Get<std::uint32_t>(b, c) != pc.first || Get<std::uint32_t>(b, c + 4) != pc.second) {
            Throw("chunk info pair", c);
        }
        c += 8;
    }
    // Connection records follow the pairs. Zero is normal for a chunk that introduces no
    // connection, since Walk refuses an id that appears in two trailers.
    const auto m = Get<std::uint32_t>(b, c);
    c += 4;
    for (std::uint32_t i = 0; i < m; ++i) {
        std::uint64_t next = 0;
        Conn t = ReadConn(b, c, v, next);
        if (v >= 190 && (t.startTime != UINT64_MAX || t.endTime != 0 || t.msgCount != 0)) {
            Throw("temporary connection summary", c);
        }
        res.tempConnections.push_back(t);
        c = next;
    }
    if (v >= 150 && h.Num<std::uint64_t>("nextChunkPos") != c) {
        Throw("chunk nextChunkPos", p);
    }
    // Stored only after the chunk has passed its checks, so messages of an incomplete chunk do not
    // reach the result. byOffset yields them in file order.
    for (const auto& entry : byOffset) {
        res.messages.push_back(entry.second);
        ++res.counts[entry.second.connId];
    }
    res.chunkPositions.push_back(p);
    return c;
}

// A finished file must be header, chunks, connection records and chunk infos, with no gap and
// nothing left over. An unfinished one is header and chunks, and its header still holds zeros for
// the final values.
void Walk(const std::string& b, bool unfinished, Result& res) {
    std::uint64_t p = 0;
    if (b.compare(0, 9, "#TIXBAG V") == 0) {
        const auto nl = b.find('\n');
        if (nl == std::string::npos || nl > 24) {
            Throw("version line", 0);
        }
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(b.c_str(), "#TIXBAG V%u.%u", &major, &minor) != 2) {
            Throw("version numbers", 0);
        }
        // V2.7 becomes 2 * 100 + 7 * 10 = 270.
        res.version = major * 100 + minor * 10;
        p = nl + 1;
    } else {
        res.version = 100;
    }
    const std::uint32_t v = res.version;
    const Record fh = ReadRecord(b, p, FileHeaderFields(v));
    ExpectOp(fh, 3, p);
    const std::uint64_t len = fh.end - p;
    // Lengths include the four-byte prefix: 81 at first, then 132 more for the four record times,
    // 25 for nextChunkPos and 20 for compression, which makes 258.
    const std::uint64_t expectLen = v >= 180 ? 258 : v >= 150 ? 238 : v >= 130 ? 213 : 81;
    if (len != expectLen) {
        Throw("file header length " + std::to_string(len), p);
    }
    res.headerEnd = fh.end;
    res.connectionPos = fh.Num<std::uint64_t>("connectionPos");
    res.connectionCount = fh.Num<std::uint32_t>("connectionCount");
    res.chunkCount = fh.Num<std::uint32_t>("chunkCount");
    if (v >= 180) {
        res.compression = fh.Num<std::uint32_t>("compression");
    }
    if (v >= 150 && fh.Num<std::uint64_t>("nextChunkPos") != fh.end) {
        Throw("header nextChunkPos", p);
    }
    if (unfinished) {
        if (res.connectionPos != 0 || res.connectionCount != 0 || res.chunkCount != 0) {
            Throw("unfinished header carries final values", p);
        }
        std::uint64_t c = fh.end;
        for (;;) {
            // A chain of whole chunks ends here too, because reading a header at the end of the
            // file throws. Check reports ok however many chunks were complete, so the caller has
            // to look at the messages collected.
            try {
                c = WalkChunk(b, c, res);
            } catch (const Fail&) {
                break;  // the first incomplete chunk ends the file
            }
        }
        return;
    }
    // Chunks back to back up to the connection records.
    std::uint64_t c = fh.end;
    while (c < res.connectionPos) {
        c = WalkChunk(b, c, res);
    }
    if (c != res.connectionPos) {
        Throw("chunks do not end at connectionPos", c);
    }
    if (res.chunkPositions.size() != res.chunkCount) {
        Throw("chunk count", p);
    }
    std::set<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < res.connectionCount; ++i) {
        std::uint64_t next = 0;
        Conn conn = ReadConn(b, c, v, next);
        if (!ids.insert(conn.id).second) {
            Throw("duplicate connection id", c);
        }
        if (v >= 190 && conn.msgCount != res.counts[conn.id]) {
            Throw("connection msgCount", c);
        }
        res.connections.push_back(conn);
        c = next;
    }
    for (std::uint32_t i = 0; i < res.chunkCount; ++i) {
        const Record ci = ReadRecord(b, c, kChunkInfoFields);
        ExpectOp(ci, 6, c);
        const auto k = ci.Num<std::uint32_t>("connectionCount");
        if (ci.Num<std::uint64_t>("chunkPos") != res.chunkPositions[i] ||
            Get<std::uint32_t>(b, ci.end) != 8 * k) {
            Throw("final chunk info", c);
        }
        c = ci.end + 4 + 8ULL * k;
    }
    if (c != b.size()) {
        Throw("bytes after the last chunk info", c);
    }
    // Temporary connections appear once each, ids dense from 0.
    std::set<std::uint32_t> temp;
    for (const auto& t : res.tempConnections) {
        if (!temp.insert(t.id).second) {
            Throw("connection repeated in chunk trailers", 0);
        }
    }
    if (temp != ids) {
        Throw("chunk trailers and final connections differ", 0);
    }
}

}  // namespace

std::vector<std::string> FileHeaderFields(std::uint32_t v) {
    std::vector<std::string> f{"op"};
    if (v >= 130) {
        f.insert(f.end(), {"startRecordRealTime", "startRecordVirtualTime", "stopRecordRealTime",
                           "stopRecordVirtualTime"});
    }
    f.push_back("connectionPos");
    if (v >= 150) {
        f.push_back("nextChunkPos");
    }
    f.insert(f.end(), {"connectionCount", "chunkCount"});
    if (v >= 180) {
        f.push_back("compression");
    }
    return f;
}

Result Check(const std::string& path, bool unfinished) {
    Result res;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, is taken for version 1.0 and fails at its first
    // length, so ok stays false.
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        Walk(b, unfinished, res);
        res.ok = true;
    } catch (const Fail& f) {
        res.error = f.what;
    }
    return res;
}

}  // namespace bagcheck
