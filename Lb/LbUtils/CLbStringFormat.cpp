/*
 * Implements printf-style formatting into CLbString, loading message texts, and turning Windows
 * error codes into system error texts. ParseSpec splits one conversion directive. TranslateFormat
 * uses it to rewrite "I64" size prefixes as "ll", and EstimateFormatLength uses it to size the
 * output while walking a copy of the argument list. FormatV ties these together: it estimates,
 * prints with vsnprintf into a temporary string, prints once more if the estimate was short, and
 * only then replaces this string's text. LoadString reads the module's message table, and
 * FormatSystemMessage looks a code up in a fixed table before asking the C library for the text.
 */
#include "Lb/LbUtils/CLbString.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "Lb/LbUtils/CLbModuleBase.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#define LB_STRING_FORMAT_UNIT LB_UNIT_PATH_UTILS("CLbStringFormat.cpp")

// ---------------------------------------------------------------------------------------
// Formatting

namespace {

enum class ArgKind { None, Int, Long, LongLong, SizeT, Double, LongDouble, Pointer, WideChar };

// One conversion directive after its '%'.
struct FormatSpec {
    bool wide = false;    // 'l'/'L' or 'S' without 'h'
    bool narrow = false;  // 'h'
    bool i64 = false;     // "I64"
    bool hasPrecision = false;
    bool starWidth = false, starPrecision = false;
    // Digit widths and precisions saturate at INT_MAX while parsing; star values are filled in
    // later by EstimateFormatLength.
    int64_t width = 0, precision = 0;
    // Extra output bytes the flags can add: 1 for '+' or ' ' (a sign or space), 2 for '#' (such as
    // a "0x" prefix).
    int flagsAdd = 0;
    char sizeKind = 0;  // 'H' hh, 'h', 'l', 'q' ll, 'L', 'j', 'z', 't'
    char conversion = 0;
    const char* sizeBegin = nullptr;  // position of the size prefix in the format
    const char* end = nullptr;        // one past the conversion character
};

// Expects p just after the '%' and a default-constructed spec. Every test looks at the current
// character before the next, so it never reads past the NUL. Example: for "-08.3I64d" it skips '-'
// and '0' as flags, reads width 8 and precision 3, sets i64 with size 'q', and ends one past 'd'.
void ParseSpec(const char* p, FormatSpec& s) {
    for (;; ++p) {
        if (*p == '+' || *p == ' ') s.flagsAdd += 1;
        else if (*p == '#') s.flagsAdd += 2;
        else if (*p != '-' && *p != '0' && *p != '\'') break;
    }
    if (*p == '*') {
        s.starWidth = true;
        ++p;
    } else {
        // Saturating at INT_MAX keeps a huge digit run from overflowing the width.
        for (; *p >= '0' && *p <= '9'; ++p) s.width = std::min<int64_t>(s.width * 10 + (*p - '0'), INT_MAX);
    }
    if (*p == '.') {
        s.hasPrecision = true;
        ++p;
        if (*p == '*') {
            s.starPrecision = true;
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p) s.precision = std::min<int64_t>(s.precision * 10 + (*p - '0'), INT_MAX);
        }
    }
    s.sizeBegin = p;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        s.i64 = true;
        s.sizeKind = 'q';
        p += 3;
    } else if (p[0] == 'h' && p[1] == 'h') {
        s.sizeKind = 'H';
        s.narrow = true;
        p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
        s.sizeKind = 'q';
        s.wide = true;
        p += 2;
    } else if (*p == 'h') {
        s.sizeKind = 'h';
        s.narrow = true;
        ++p;
    } else if (*p == 'l' || *p == 'L') {
        s.sizeKind = *p;
        s.wide = true;
        ++p;
    } else if (*p == 'q' || *p == 'j' || *p == 'z' || *p == 'Z' || *p == 't') {
        s.sizeKind = *p == 'Z' ? 'z' : *p;
        ++p;
    }
    s.conversion = *p;
    // When the format ends inside the directive, the conversion is NUL and end stays on the NUL,
    // so callers' loops stop there instead of stepping past the terminator.
    s.end = *p ? p + 1 : p;
}

// Counts wide characters and, when bounded, stops at the precision, so it never reads beyond that
// count. The count is added as bytes; a longer multibyte result is caught by FormatV's second
// print.
int64_t WideLength(const wchar_t* s, bool bounded, int64_t precision) {
    if (!bounded) return static_cast<int64_t>(std::wcslen(s));
    int64_t n = 0;
    while (n < precision && s[n]) ++n;
    return n;
}

// The format with every "I64" size prefix written the C library's way ("ll").
std::string TranslateFormat(const char* format) {
    std::string out;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        FormatSpec s;
        ParseSpec(p + 1, s);
        // Copies the directive up to the size prefix, writes "ll", then skips the three prefix
        // characters. Other directives are copied as they are. Example: "%5I64u" becomes "%5llu".
        if (s.i64) {
            out.append(p, s.sizeBegin);
            out += "ll";
            out.append(s.sizeBegin + 3, s.end);
        } else {
            out.append(p, s.end);
        }
        p = s.end;
    }
    return out;
}

}  // namespace

// Walks its own va_copy, so the caller's list stays usable for printing. Arguments are pulled in
// the order and types vsnprintf will use; one wrong type would shift every later read. Example:
// "%5.2f" adds 5 for the directive text, 5 for the width, 2 for the precision and 500 for the
// float, 512 in all.
int CLbString::EstimateFormatLength(const char* format, va_list args) {
    if (!format) return 0;
    va_list ap;
    va_copy(ap, args);
    int64_t total = 0;
    // Scanning stops once the total reaches INT_MAX / 2, the same cap applied to the result.
    for (const char* p = format; *p && total < INT_MAX / 2;) {
        if (*p != '%') {
            ++total;
            ++p;
            continue;
        }
        FormatSpec s;
        ParseSpec(p + 1, s);
        total += (s.end - p) + s.flagsAdd;
        p = s.end;
        if (s.starWidth) {
            int w = va_arg(ap, int);
            // A negative star width means left alignment with its magnitude, so only the magnitude
            // counts.
            s.width = w < 0 ? -static_cast<int64_t>(w) : w;
        }
        total += s.width;
        if (s.starPrecision) {
            int pr = va_arg(ap, int);
            // A negative star precision counts as no precision, as in printf.
            s.precision = pr < 0 ? 0 : pr;
            s.hasPrecision = pr >= 0;
        }
        total += s.precision;
        switch (s.conversion) {
        case 'c':
        case 'C':
            (s.conversion == 'C' || s.wide) ? (void)va_arg(ap, wint_t) : (void)va_arg(ap, int);
            total += 1;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            s.sizeKind == 'L' ? (void)va_arg(ap, long double) : (void)va_arg(ap, double);
            total += 500;
            break;
        case 's':
        case 'S': {
            // Wide text is 'S' unless 'h' is given, or 's' with 'l'.
            const bool wide = (s.conversion == 'S' && !s.narrow) || (s.conversion == 's' && s.wide);
            const void* str = va_arg(ap, const void*);
            if (!str) total += 6;
            else if (wide) total += WideLength(static_cast<const wchar_t*>(str), s.hasPrecision, s.precision);
            else  // bounded by the precision: the text need not be NUL-terminated then
                total += s.hasPrecision ? static_cast<int64_t>(strnlen(static_cast<const char*>(str), s.precision))
                                        : static_cast<int64_t>(std::strlen(static_cast<const char*>(str)));
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            // The size prefix picks the argument type to pull; 'H' and 'h' fall to the default
            // because short types are promoted to int.
            switch (s.sizeKind) {
            case 'q':
                (void)va_arg(ap, long long);
                break;
            case 'l':
                (void)va_arg(ap, long);
                break;
            case 'j':
            case 'z':
            case 't':
                (void)va_arg(ap, size_t);
                break;
            default:
                (void)va_arg(ap, int);
                break;
            }
            total += 40;
            break;
        case 'n':
        // 'n' consumes its pointer but prints nothing; '%' and unrecognised conversions take no
        // argument.
        case 'p':
            (void)va_arg(ap, void*);
            if (s.conversion == 'p') total += 20;
            break;
        default:
            break;
        }
    }
    va_end(ap);
    return static_cast<int>(std::min<int64_t>(total, INT_MAX / 2));
}

void CLbString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// A null format leaves the string unchanged. The estimate runs on the original format because
// ParseSpec reads "I64" itself, while vsnprintf gets the translated one.
void CLbString::FormatV(const char* format, va_list args) {
    if (!format) return;
    try {
        // Printed into a separate string, so the format may be this string's own text.
        const bool translate = std::strstr(format, "I64") != nullptr;
        std::string translated;
        if (translate) translated = TranslateFormat(format);
        const char* fmt = translate ? translated.c_str() : format;

        int room = EstimateFormatLength(format, args);
        // At least one byte is reserved, so even an empty result gets a buffer.
        if (room < 1) room = 1;
        CLbString result;
        char* buffer = result.GetBuffer(room);
        // Without a buffer the string is emptied rather than left holding its old text.
        if (!result.m_pszData) {
            Empty();
            return;
        }
        va_list ap;
        va_copy(ap, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // vsnprintf gets room + 1 bytes, counting its terminating NUL, and returns the full length
        // it needed, which can exceed room.
        int written = std::vsnprintf(buffer, static_cast<size_t>(room) + 1, fmt, ap);
        va_end(ap);
        // Results of INT_MAX / 2 bytes or more are not printed again and stay cut at room bytes.
        if (written > room && written < INT_MAX / 2) {
            // The estimate was short (long double, wide text): print again with the real size.
            buffer = result.GetBuffer(written);
            if (result.m_pszData) {
                va_copy(ap, args);
                std::vsnprintf(buffer, static_cast<size_t>(written) + 1, fmt, ap);
                va_end(ap);
            }
        }
#pragma GCC diagnostic pop
        // A negative return from vsnprintf is a format or encoding error.
        if (written < 0 || !result.m_pszData) {
            Empty();
            return;
        }
        // The string changes only here or in the Empty calls, so an exception caught below leaves
        // its old text.
        result.ReleaseBuffer(-1);
        *this = result;
    }
    LB_CATCH_ALL(LB_STRING_FORMAT_UNIT)
}

// ---------------------------------------------------------------------------------------
// Resources and system texts

CLbString CLbString::LoadString(CLbModuleBase* module, void* /*instance*/, uint32_t id, bool* found) {
    // No string resources on this platform: the module's message table holds the texts.
    if (found) *found = false;
    CLbString text;
    try {
        // A null module and a failed lookup both end with an empty string and *found still false.
        if (module && module->FindMessageText(id, &text)) {
            if (found) *found = true;
        } else {
            text.Empty();
        }
    }
    LB_CATCH_ALL(LB_STRING_FORMAT_UNIT)
    return text;
}

namespace {

struct STWin32Errno {
    uint32_t win32;
    int err;
};

// The Windows codes the program reports, with the nearest system error.
constexpr STWin32Errno kWin32Errno[] = {
    {0, 0},
    {1, ENOSYS},
    {2, ENOENT},
    {3, ENOENT},
    {4, EMFILE},
    {5, EACCES},
    {6, EBADF},
    {8, ENOMEM},
    {12, EACCES},
    {13, EINVAL},
    {14, ENOMEM},
    {15, ENODEV},
    {16, EBUSY},
    {17, EXDEV},
    {19, EROFS},
    {21, EAGAIN},
    {32, EBUSY},
    {33, EBUSY},
    {38, ENODATA},
    {39, ENOSPC},
    {50, ENOTSUP},
    {53, ENOENT},
    {80, EEXIST},
    {87, EINVAL},
    {109, EPIPE},
    {110, EIO},
    {112, ENOSPC},
    {122, ENOBUFS},
    {123, EINVAL},
    {145, ENOTEMPTY},
    {161, EINVAL},
    {183, EEXIST},
    {206, ENAMETOOLONG},
    {232, EPIPE},
    {258, ETIMEDOUT},
    {267, ENOTDIR},
    {995, ECANCELED},
    {1460, ETIMEDOUT},
    {10004, EINTR},
    {10009, EBADF},
    {10013, EACCES},
    {10014, EFAULT},
    {10022, EINVAL},
    {10024, EMFILE},
    {10035, EWOULDBLOCK},
    {10036, EINPROGRESS},
    {10037, EALREADY},
    {10038, ENOTSOCK},
    {10039, EDESTADDRREQ},
    {10040, EMSGSIZE},
    {10041, EPROTOTYPE},
    {10042, ENOPROTOOPT},
    {10043, EPROTONOSUPPORT},
    {10045, EOPNOTSUPP},
    {10047, EAFNOSUPPORT},
    {10048, EADDRINUSE},
    {10049, EADDRNOTAVAIL},
    {10050, ENETDOWN},
    {10051, ENETUNREACH},
    {10052, ENETRESET},
    {10053, ECONNABORTED},
    {10054, ECONNRESET},
    {10055, ENOBUFS},
    {10056, EISCONN},
    {10057, ENOTCONN},
    {10058, ESHUTDOWN},
    {10060, ETIMEDOUT},
    {10061, ECONNREFUSED},
    {10063, ENAMETOOLONG},
    {10064, EHOSTDOWN},
    {10065, EHOSTUNREACH},
};

}  // namespace

// A code missing from the table gives an empty string. This strerror_r is the GNU form, which
// returns a pointer to the text that may or may not point into buffer.
CLbString CLbString::FormatSystemMessage(uint32_t code) {
    CLbString text;
    for (const STWin32Errno& e : kWin32Errno) {
        if (e.win32 != code) continue;
        char buffer[256];
        const char* message = strerror_r(e.err, buffer, sizeof(buffer));
        if (message && *message) {
            text = message;
            text += "\r\n";  // the system texts end with a line break
        }
        break;
    }
    return text;
}
