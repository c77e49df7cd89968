/*
 * Does the byte and bit work beneath the SOME/IP and signal layouts: bounded copies, length
 * fields, UTF-8 and UTF-16 strings, and signals placed bit by bit. Sinks and sources carry a
 * position and an error code; once the code is set, reserving or taking bytes yields null, so a
 * failure stops the steps after it. A string is measured in full before one block is reserved and
 * filled; reading finds the length, takes that many bytes, then checks and decodes them. The
 * signal loops check no bounds, so lengths and buffer extents have to be settled before they run.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "tix/common/serialize.h"

namespace tix {
namespace common {
namespace serialize {

// Returns string literals, so the caller never owns or frees the text.
const char* Result::Message() const noexcept {
    switch (code_) {
        case ErrorCode::kOk:
            return "success";
        case ErrorCode::kTruncated:
            return "input truncated";
        case ErrorCode::kBufferTooSmall:
            return "destination too small";
        case ErrorCode::kDepthExceeded:
            return "nesting too deep";
        case ErrorCode::kSizeOverflow:
            return "length does not fit its length field";
        case ErrorCode::kInvalidData:
            return "invalid data";
        case ErrorCode::kTrailingBytes:
            return "trailing bytes after the value";
        case ErrorCode::kInvalidConfig:
            return "invalid serialization configuration";
        case ErrorCode::kInconsistent:
            return "configuration inconsistent with the data type";
        case ErrorCode::kUnsupported:
            return "member type not supported by this layout";
        case ErrorCode::kValueOutOfRange:
            return "value does not fit its signal";
        case ErrorCode::kNullPointer:
            return "null pointer";
    }
    // Reached only by a value outside the cases above. Error codes travel through sinks and
    // sources as int32_t and are cast back, so the type alone does not rule such a value out.
    return "unknown error";
}

// The position moves only on success, so after a failed read the same bytes can still be read.
Result Stream::ReadBytes(uint8_t* dest, size_t n) {
    if (n > GetRemaining()) {
        return Result(ErrorCode::kTruncated);
    }
    // A null destination is accepted when n is 0, which an empty vector's data() may well produce.
    if (n != 0) {
        if (dest == nullptr) {
            return Result(ErrorCode::kNullPointer);
        }
        std::memcpy(dest, data_ + pos_, n);
    }
    pos_ += n;
    return Result();
}

Result Stream::WriteBytes(const uint8_t* src, size_t n) {
    // Tested before everything else, so writing nothing succeeds even without an output buffer, at
    // the end of the stream or with a null source.
    if (n == 0) {
        return Result();
    }
    if (out_ == nullptr) {
        return Result(ErrorCode::kInvalidData);
    }
    if (n > GetRemaining()) {
        return Result(ErrorCode::kBufferTooSmall);
    }
    if (src == nullptr) {
        return Result(ErrorCode::kNullPointer);
    }
    std::memcpy(out_ + pos_, src, n);
    pos_ += n;
    return Result();
}

// Takes all that is left in the stream, so nothing after it can be read from there. The bytes go
// through a temporary, which leaves bytes_ as it was if the read fails.
Result ShapeShifter::Read(Stream& stream) {
    std::vector<uint8_t> bytes(stream.GetRemaining());
    Result r = stream.ReadBytes(bytes.data(), bytes.size());
    if (r.IsOk()) {
        bytes_ = std::move(bytes);
    }
    return r;
}

// Copies the input, so data need not outlive the call. A null pointer with size 0 is valid and
// leaves the object empty.
Result ShapeShifter::Read(const uint8_t* data, size_t size) {
    if (data == nullptr && size != 0) {
        return Result(ErrorCode::kNullPointer);
    }
    bytes_.assign(data, data + size);
    return Result();
}

Result ShapeShifter::Write(Stream& stream) const {
    return stream.WriteBytes(bytes_.data(), bytes_.size());
}

}  // namespace serialize

namespace detail {

namespace {

// The sink and source store plain int32_t codes, so each error is converted here before Fail.
constexpr int32_t Code(serialize::ErrorCode c) {
    return static_cast<int32_t>(c);
}

// Strict UTF-8 to UTF-16; false on malformed input (overlong forms,
// surrogates, values above U+10FFFF, cut sequences).
bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
    out.clear();
    // Enough for any input: sequences of 1 to 3 bytes give one unit and those of 4 bytes give two,
    // so there are never more units than bytes.
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        uint32_t c = p[i];
        size_t len;
        // Smallest code point that needs this sequence length. A smaller result is an overlong
        // form: C0 80 decodes to 0, below 0x80, and is refused.
        uint32_t min;
        if (c < 0x80) {
            len = 1;
            min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            c &= 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            c &= 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            c &= 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        // Compared as a difference because i is below n here, so the subtraction cannot wrap, and
        // the loop below never reads past the end.
        if (len > n - i) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        if (c >= 0x10000) {
            // Splits the 20-bit offset into a surrogate pair. U+1F600 gives offset 0xF600, so the
            // units are D83D and DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return true;
}

// Expects a valid code point, at most 0x10FFFF and no surrogate; Utf16ToUtf8 sorts those out
// first. U+20AC, for example, takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// UTF-16 code units (n bytes in the given order) to UTF-8; false on a lone
// surrogate.
bool Utf16ToUtf8(const uint8_t* p, size_t n, bool bigEndian, std::string& out) {
    out.clear();
    // Only a starting size: a two-byte unit can become three UTF-8 bytes, and the string then
    // grows.
    out.reserve(n);
    // An odd last byte would be dropped silently here, so the caller has to refuse odd lengths
    // itself.
    size_t units = n / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = LoadUint<uint16_t>(p + 2 * i, bigEndian);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units) {
                return false;
            }
            uint32_t lo = LoadUint<uint16_t>(p + 2 * (i + 1), bigEndian);
            if (lo < 0xDC00 || lo > 0xDFFF) {
                return false;
            }
            // Reverses the split in Utf8ToUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra increment after it skips the low surrogate already used.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            AppendUtf8(out, u);
        }
    }
    return true;
}

// The length counts byte-order mark and terminator too: 252 UTF-8 bytes with a mark make 3 + 252 +
// 1 = 256 and so need 2 bytes. Lengths beyond 32 bits also get 4 and are left for FitsLengthField
// to refuse.
size_t DynamicLengthFieldSize(uint64_t length) {
    if (length < 256) {
        return 1;
    }
    return length < 65536 ? 2 : 4;
}

const uint8_t kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};
const uint8_t kUtf16BeBom[2] = {0xFE, 0xFF};
const uint8_t kUtf16LeBom[2] = {0xFF, 0xFE};

// Returns null with size 0 when no mark is used, so callers test the size before touching the
// pointer. The result points to constants and is never freed.
const uint8_t* BomOf(const SomeipSerializeConfig& config, size_t& size) {
    if (config.IsLegacyString()) {
        size = 0;
        return nullptr;
    }
    if (config.IsUtf16()) {
        size = 2;
        return config.IsBigEndian() ? kUtf16BeBom : kUtf16LeBom;
    }
    size = 3;
    return kUtf8Bom;
}

bool UsesDynamicLength(const SomeipSerializeConfig& config, bool single) {
    return single && config.IsTlvActive() && config.IsDynamicLengthField();
}

}  // namespace

// The casts cut off high bits without notice, so callers check FitsLengthField first. A size of 0
// writes nothing, which lets callers pass a missing length field through unchanged.
void StoreLength(uint8_t* dst, uint64_t v, size_t n, bool bigEndian) {
    switch (n) {
        case 1:
            dst[0] = static_cast<uint8_t>(v);
            break;
        case 2:
            StoreUint<uint16_t>(dst, static_cast<uint16_t>(v), bigEndian);
            break;
        case 4:
            StoreUint<uint32_t>(dst, static_cast<uint32_t>(v), bigEndian);
            break;
        default:
            break;
    }
}

// Any size other than 1, 2 or 4 gives 0, the same as a stored zero, so the size has to be
// validated beforehand.
uint64_t LoadLength(const uint8_t* src, size_t n, bool bigEndian) {
    switch (n) {
        case 1:
            return src[0];
        case 2:
            return LoadUint<uint16_t>(src, bigEndian);
        case 4:
            return LoadUint<uint32_t>(src, bigEndian);
        default:
            return 0;
    }
}

bool IsLengthFieldSize(size_t n) {
    return n == 0 || n == 1 || n == 2 || n == 4;
}

bool FitsLengthField(uint64_t value, size_t n) {
    switch (n) {
        case 0:
            return true;
        case 1:
            return value <= 0xFF;
        case 2:
            return value <= 0xFFFF;
        case 4:
            return value <= 0xFFFFFFFFull;
        default:
            return false;
    }
}

// Null has two meanings: an error, or a sink that only counts. Callers therefore skip their writes
// on null and look at Failed() to tell the two apart.
uint8_t* ByteSink::ReserveSlow(size_t n) {
    if (Failed()) {
        return nullptr;
    }
    // Guards the additions to pos_ below, in counting mode as well, where no capacity would stop
    // them.
    if (n > std::numeric_limits<size_t>::max() - pos_) {
        Fail(Code(serialize::ErrorCode::kSizeOverflow));
        return nullptr;
    }
    // GetSize relies on this: the position advances as in a real write, so both runs pass through
    // the same layout code.
    if (Counting()) {
        pos_ += n;
        return nullptr;
    }
    if (n > capacity_ - pos_) {
        Fail(Code(serialize::ErrorCode::kBufferTooSmall));
        return nullptr;
    }
    uint8_t* p = dst_ + pos_;
    pos_ += n;
    return p;
}

// Bounded by Remaining(), so while a length field has narrowed the range, a read cannot run into
// the bytes behind it. A failed take does not move the position.
const uint8_t* ByteSource::TakeSlow(size_t n) {
    if (Failed()) {
        return nullptr;
    }
    if (n > Remaining()) {
        Fail(Code(serialize::ErrorCode::kTruncated));
        return nullptr;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

// Built on first use and kept until the program ends, so the reference may be stored;
// initialization is thread-safe.
const SomeipSerializeConfig& DefaultSomeipConfig() {
    static const SomeipSerializeConfig config;
    return config;
}

// Checks everything before reserving, so a refused string leaves no partial output. With a 4-byte
// big-endian field, "ab" in UTF-8 with a mark has length 3 + 2 + 1 = 6 and fills 10 bytes: 00 00
// 00 06 EF BB BF 61 62 00.
void SomeipWriteString(ByteSink& sink, const std::string& s, const SomeipSerializeConfig& config,
                       bool single) {
    if (sink.Failed()) {
        return;
    }
    const bool utf16 = config.IsUtf16();
    const bool bigEndian = config.IsBigEndian();
    std::u16string units;
    size_t contentBytes = s.size();
    if (utf16) {
        if (!Utf8ToUtf16(s, units)) {
            sink.Fail(Code(serialize::ErrorCode::kInvalidData));
            return;
        }
        contentBytes = units.size() * 2;
    }
    size_t bomSize = 0;
    const uint8_t* bom = BomOf(config, bomSize);
    const size_t termSize = utf16 ? 2 : 1;
    const uint64_t length = static_cast<uint64_t>(bomSize) + contentBytes + termSize;
    size_t fieldSize = config.GetStringLengthFieldSize();
    if (UsesDynamicLength(config, single)) {
        // The size follows from the length and replaces the configured one, so this has to come
        // after the length is complete.
        fieldSize = DynamicLengthFieldSize(length);
    }
    if (!IsLengthFieldSize(fieldSize)) {
        sink.Fail(Code(serialize::ErrorCode::kInvalidConfig));
        return;
    }
    if (fieldSize == 0) {
        // Without a length field the terminator ends the string: it cannot
        // hold one itself.
        bool hasTerminator = utf16 ? std::find(units.begin(), units.end(), u'\0') != units.end()
                                   : std::memchr(s.data(), 0, s.size()) != nullptr;
        if (hasTerminator) {
            sink.Fail(Code(serialize::ErrorCode::kInvalidData));
            return;
        }
    }
    if (!FitsLengthField(length, fieldSize)) {
        sink.Fail(Code(serialize::ErrorCode::kSizeOverflow));
        return;
    }
    // One reservation covers field, mark, content and terminator, so the pointer steps below need
    // no further checks. A counting sink returns null here with the size already added.
    uint8_t* p = sink.Reserve(fieldSize + static_cast<size_t>(length));
    if (p == nullptr) {
        return;
    }
    StoreLength(p, length, fieldSize, bigEndian);
    p += fieldSize;
    if (bomSize != 0) {
        std::memcpy(p, bom, bomSize);
        p += bomSize;
    }
    if (utf16) {
        for (char16_t u : units) {
            StoreUint<uint16_t>(p, static_cast<uint16_t>(u), bigEndian);
            p += 2;
        }
    } else if (!s.empty()) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    std::memset(p, 0, termSize);
}

// Consumes the whole announced string before checking its content. A failure in the UTF-16
// conversion can leave s partly filled, which Deserialize hides by reading into a temporary.
void SomeipReadString(ByteSource& source, std::string& s, const SomeipSerializeConfig& config, bool single) {
    if (source.Failed()) {
        return;
    }
    const bool utf16 = config.IsUtf16();
    const bool bigEndian = config.IsBigEndian();
    size_t bomSize = 0;
    const uint8_t* bom = BomOf(config, bomSize);
    const size_t termSize = utf16 ? 2 : 1;
    size_t fieldSize = config.GetStringLengthFieldSize();
    if (!IsLengthFieldSize(fieldSize)) {
        source.Fail(Code(serialize::ErrorCode::kInvalidConfig));
        return;
    }
    if (UsesDynamicLength(config, single)) {
        // The range is the string: its length field is the size whose value
        // announces exactly the rest of it.
        const size_t total = source.Remaining();
        // Inverts DynamicLengthFieldSize from the total: 256 bytes can be a 1-byte field
        // announcing 255, while 258 needs a 2-byte field announcing 256.
        size_t byRule = 4;
        if (total >= 1 && total - 1 < 256) {
            byRule = 1;
        } else if (total >= 2 && total - 2 < 65536) {
            byRule = 2;
        }
        // The configured size is tried first, so a string written with a fixed field is accepted
        // too; the size by rule is the fallback.
        const size_t candidates[2] = {fieldSize, byRule};
        size_t chosen = 0;
        for (size_t cand : candidates) {
            if (cand == 0 || cand > total) {
                continue;
            }
            const uint8_t* peek = source.Peek(cand);
            // Only peeks, since the field is taken further down once its size is known.
            if (peek != nullptr && LoadLength(peek, cand, bigEndian) == total - cand) {
                chosen = cand;
                break;
            }
        }
        if (chosen == 0) {
            source.Fail(
                Code(total == 0 ? serialize::ErrorCode::kTruncated : serialize::ErrorCode::kInvalidData));
            return;
        }
        fieldSize = chosen;
    }
    uint64_t length = 0;
    if (fieldSize == 0) {
        // No length field: the string runs to its terminator.
        const uint8_t* rest = source.Peek(source.Remaining());
        size_t avail = source.Remaining();
        // Starts behind the expected mark; whether those bytes really are the mark is checked
        // later, together with the other form.
        size_t pos = bomSize;
        bool found = false;
        if (rest != nullptr && avail >= bomSize) {
            // Steps by whole units, so in UTF-16 the zero halves of two neighbouring units, as in
            // 61 00 00 62, are not mistaken for a terminator.
            for (; pos + termSize <= avail; pos += termSize) {
                if (rest[pos] == 0 && (termSize == 1 || rest[pos + 1] == 0)) {
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            source.Fail(Code(serialize::ErrorCode::kTruncated));
            return;
        }
        // Counts mark and terminator, as a length field would, so both forms share the checks
        // below.
        length = pos + termSize;
    } else {
        const uint8_t* p = source.Take(fieldSize);
        if (p == nullptr) {
            return;
        }
        length = LoadLength(p, fieldSize, bigEndian);
        if (length > source.Remaining()) {
            source.Fail(Code(serialize::ErrorCode::kTruncated));
            return;
        }
    }
    const uint8_t* body = source.Take(static_cast<size_t>(length));
    if (body == nullptr) {
        return;
    }
    // The size test comes first: it keeps memcmp inside the body and the subtraction for
    // contentBytes from wrapping.
    if (length < bomSize + termSize || (bomSize != 0 && std::memcmp(body, bom, bomSize) != 0)) {
        source.Fail(Code(serialize::ErrorCode::kInvalidData));
        return;
    }
    const uint8_t* content = body + bomSize;
    size_t contentBytes = static_cast<size_t>(length) - bomSize - termSize;
    for (size_t i = 0; i < termSize; ++i) {
        if (content[contentBytes + i] != 0) {
            source.Fail(Code(serialize::ErrorCode::kInvalidData));
            return;
        }
    }
    if (utf16) {
        // Parity is tested before converting because Utf16ToUtf8 would ignore a leftover byte.
        if (contentBytes % 2 != 0 || !Utf16ToUtf8(content, contentBytes, bigEndian, s)) {
            source.Fail(Code(serialize::ErrorCode::kInvalidData));
            return;
        }
    } else {
        s.assign(reinterpret_cast<const char*>(content), contentBytes);
    }
}

namespace {

bool LsbFirstNumbering(const SignalInfo& s) {
    return s.byteOrder == 1 || s.byteOrder == 2;
}

// Bit position of bit i (0 = least significant) of the value.
uint64_t SignalBitPosition(const SignalInfo& s, uint64_t i) {
    if (LsbFirstNumbering(s)) {
        // Here startBit is the least significant bit, and the value grows towards higher
        // positions.
        return s.startBit + i;
    }
    // Here startBit is the most significant bit. Flipping the low three bits with ^ 7 turns the
    // position into a running count from each byte's top bit, where the value is contiguous. With
    // startBit 7 and length 12, bit 0 gives q = 11 and position 12, which is byte 1, bit 4; bit 11
    // gives position 7.
    uint64_t q = (s.startBit ^ 7) + s.bitLength - 1 - i;
    return q ^ 7;
}

}  // namespace

// Number of bytes from the start of the PDU up to and including the last one the signal touches.
// For startBit 7 and length 12 in the other numbering, first is 0 and the result is 19 / 8 = 2.
uint64_t SignalValueExtent(const SignalInfo& s) {
    const uint64_t first = LsbFirstNumbering(s) ? s.startBit : (s.startBit ^ 7);
    if (s.bitLength > std::numeric_limits<uint64_t>::max() - first - 7) {
        return std::numeric_limits<uint64_t>::max();
    }
    return (first + s.bitLength + 7) / 8;
}

// Only sets bits and never clears them, so the target bits must be zero beforehand. The PDU must
// cover SignalValueExtent bytes, and bitLength may not exceed 64, the width of the shift.
void SignalStoreBits(uint8_t* pdu, const SignalInfo& s, uint64_t bits) {
    for (uint64_t i = 0; i < s.bitLength; ++i) {
        if (((bits >> i) & 1) != 0) {
            uint64_t p = SignalBitPosition(s, i);
            pdu[p / 8] = static_cast<uint8_t>(pdu[p / 8] | (1u << (p % 8)));
        }
    }
}

// Mirrors SignalStoreBits with the same limits. Bits above bitLength stay zero; no sign extension
// happens here.
uint64_t SignalLoadBits(const uint8_t* pdu, const SignalInfo& s) {
    uint64_t bits = 0;
    for (uint64_t i = 0; i < s.bitLength; ++i) {
        uint64_t p = SignalBitPosition(s, i);
        if (((pdu[p / 8] >> (p % 8)) & 1) != 0) {
            bits |= uint64_t{1} << i;
        }
    }
    return bits;
}

// Refuses empty signals and those wider than the C++ type. With exactWidth the two must match, so
// a 12-bit signal passes for a 16-bit type only without it.
serialize::ErrorCode SignalCheckValue(const SignalInfo& s, size_t widthBits, bool exactWidth) {
    if (s.bitLength == 0 || s.bitLength > widthBits || (exactWidth && s.bitLength != widthBits)) {
        return serialize::ErrorCode::kInconsistent;
    }
    return serialize::ErrorCode::kOk;
}

// With a dynamic part, its end alone decides the size and the configured length is ignored.
// Otherwise the configured length is a minimum, raised when a member ends beyond it.
size_t SignalWriter::Size() const {
    if (hasDynamic_) {
        return static_cast<size_t>(dynamicEnd_);
    }
    return static_cast<size_t>(std::max<uint64_t>(config_.GetLength(), maxEnd_));
}

}  // namespace detail
}  // namespace common
}  // namespace tix
