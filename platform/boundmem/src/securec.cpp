/*
 * Implements bounded copying, filling and scanning with errno-style results. The memory functions
 * let a zero count succeed before they look at any pointer, and the string copies leave an empty
 * string in a usable dest when the source is null or does not fit. sscanf_s splits its format into
 * literal runs and single conversions and feeds each to sscanf, with %n telling how far the input
 * has moved.
 */
#include "securec.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Compares half-open ranges, so neighbours do not overlap: with 4 bytes at 100 and 4 at 104, the
// second test 104 < 104 is false.
bool Overlaps(const void* a, size_t na, const void* b, size_t nb) {
    auto pa = reinterpret_cast<std::uintptr_t>(a);
    auto pb = reinterpret_cast<std::uintptr_t>(b);
    return pa < pb + nb && pb < pa + na;
}

}  // namespace

extern "C" errno_t memcpy_s(void* dest, size_t destMax, const void* src, size_t count) {
    if (count == 0) {
        return EOK;
    }
    if (dest == nullptr || src == nullptr) {
        return EINVAL;
    }
    if (count > destMax) {
        return ERANGE;
    }
    if (Overlaps(dest, count, src, count)) {
        return EOVERFLOW;
    }
    std::memcpy(dest, src, count);
    return EOK;
}

extern "C" errno_t memmove_s(void* dest, size_t destMax, const void* src, size_t count) {
    if (count == 0) {
        return EOK;
    }
    if (dest == nullptr || src == nullptr) {
        return EINVAL;
    }
    if (count > destMax) {
        return ERANGE;
    }
    std::memmove(dest, src, count);
    return EOK;
}

extern "C" errno_t memset_s(void* dest, size_t destMax, int c, size_t count) {
    if (count == 0) {
        return EOK;
    }
    if (dest == nullptr) {
        return EINVAL;
    }
    if (count > destMax) {
        std::memset(dest, c, destMax);
        return ERANGE;
    }
    std::memset(dest, c, count);
    return EOK;
}

extern "C" errno_t strcpy_s(char* dest, size_t destMax, const char* src) {
    if (dest == nullptr || destMax == 0) {
        return EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return EINVAL;
    }
    // The search for the NUL stops at destMax. With destMax 4, "abc" gives 3 and is copied with
    // its NUL; "abcd" gives 4 and is refused.
    size_t n = strnlen(src, destMax);
    if (n >= destMax) {
        dest[0] = '\0';
        return ERANGE;
    }
    std::memcpy(dest, src, n + 1);
    return EOK;
}

extern "C" errno_t strncpy_s(char* dest, size_t destMax, const char* src, size_t count) {
    if (dest == nullptr || destMax == 0) {
        return EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return EINVAL;
    }
    // At most count characters of src are looked at, so src needs no NUL within them. With count 2
    // and destMax 3, "abcd" becomes "ab"; with destMax 2 the NUL has no room and the result is
    // ERANGE.
    size_t n = strnlen(src, count);
    if (n >= destMax) {
        dest[0] = '\0';
        return ERANGE;
    }
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    return EOK;
}

// Runs one conversion at a time through sscanf, so each sized target gets an
// explicit width and nothing is ever written past a buffer.
extern "C" int sscanf_s(const char* buffer, const char* format, ...) {
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    const char* in = buffer;
    const char* f = format;
    int assigned = 0;
    bool anyConversion = false;
    std::string literal;
    while (*f != '\0') {
        if (*f != '%' || f[1] == '%') {
            // Literal text or white space, matched by sscanf itself.
            std::string piece;
            while (*f != '\0' && (*f != '%' || f[1] == '%')) {
                if (*f == '%') {
                    // Kept doubled, because the piece is a format again and sscanf must read it as
                    // one percent sign.
                    piece += "%%";
                    f += 2;
                } else {
                    piece += *f++;
                }
            }
            piece += "%n";
            // %n is stored only when everything before it matched, so a value still at -1 marks a
            // mismatch and ends the scan.
            int used = -1;
            std::sscanf(in, piece.c_str(), &used);
            if (used < 0) {
                break;
            }
            in += used;
            continue;
        }
        // Parse one directive: %[*][width][length]conv
        const char* start = f++;
        bool suppress = false;
        if (*f == '*') {
            suppress = true;
            ++f;
        }
        size_t width = 0;
        while (*f >= '0' && *f <= '9') {
            width = width * 10 + static_cast<size_t>(*f - '0');
            ++f;
        }
        std::string length;
        while (*f == 'h' || *f == 'l' || *f == 'j' || *f == 'z' || *f == 't' || *f == 'L' || *f == 'q') {
            length += *f++;
        }
        char conv = *f;
        if (conv == '\0') {
            break;
        }
        std::string set;
        if (conv == '[') {
            const char* s = f;
            ++f;
            if (*f == '^') {
                ++f;
            }
            // A ']' straight after '[' or '[^' belongs to the set and does not close it.
            if (*f == ']') {
                ++f;
            }
            while (*f != '\0' && *f != ']') {
                ++f;
            }
            if (*f == '\0') {
                break;
            }
            set.assign(s, static_cast<size_t>(f - s + 1));
        }
        ++f;
        // Answered from the total position, because sscanf sees only the rest of the input and
        // would count from in. It does not add to assigned.
        if (conv == 'n') {
            if (!suppress) {
                *va_arg(ap, int*) = static_cast<int>(in - buffer);
            }
            continue;
        }
        std::string mini(start, static_cast<size_t>(f - start));
        int used = -1;
        int got = 0;
        anyConversion = true;
        if (conv == 's' || conv == 'c' || conv == '[') {
            char* target = suppress ? nullptr : va_arg(ap, char*);
            // Target and size must both be taken, in this order, or later va_arg calls would read
            // the wrong arguments.
            size_t size = suppress ? 0 : va_arg(ap, size_t);
            if (!suppress) {
                if (target == nullptr || size == 0) {
                    break;
                }
                // %s and %[ give up one byte for the NUL, %c stores none. A size of 4 gives "%3s",
                // so "abcdefgh" is cut to "abc" and the next directive goes on at "d".
                size_t limit = (conv == 'c') ? (width == 0 ? 1 : width) : size - 1;
                if (conv == 'c' && limit > size) {
                    break;
                }
                if (conv != 'c' && (width == 0 || width > limit)) {
                    width = limit;
                }
                if (conv == 'c') {
                    width = limit;
                }
                // A size of 1 has room for the NUL alone, and sscanf takes no width of 0.
                if (width == 0) {
                    target[0] = '\0';
                    break;
                }
                std::string body = conv == '[' ? set : std::string(1, conv);
                mini = "%" + std::to_string(width) + length + body + "%n";
                got = std::sscanf(in, mini.c_str(), target, &used);
            } else {
                mini += "%n";
                got = std::sscanf(in, mini.c_str(), &used);
            }
        } else {
            mini += "%n";
            if (suppress) {
                got = std::sscanf(in, mini.c_str(), &used);
            } else {
                void* target = va_arg(ap, void*);
                got = std::sscanf(in, mini.c_str(), target, &used);
            }
        }
        // The input ended before this conversion: -1 if nothing was assigned yet, otherwise the
        // count so far.
        if (got == EOF) {
            va_end(ap);
            return assigned == 0 ? -1 : assigned;
        }
        if (used < 0) {
            break;
        }
        if (!suppress) {
            ++assigned;
        }
        in += used;
    }
    va_end(ap);
    (void)anyConversion;
    return assigned;
}
