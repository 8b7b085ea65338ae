/*
 * Writes the phone book out as comma-separated text and reads such text back into phone book
 * entries. On export, QspBuildAddressBookText quotes every text through Quoted, and
 * QspWriteAddressBookFile puts the bytes in place through a temporary file and a rename. On
 * import, QspParseAddressBookText cuts the text at its first NUL and hands it to a CRecordReader.
 * The first non-blank line the reader stores becomes the header, and every later line becomes a
 * record that ImportRecord turns into entries for the add callback. Columns then reports what the
 * header named, and QspAddressBookColumnsProblem turns that report into a message. The import
 * options are read from and written to the settings store under "import_options:*".
 */
#include "SIPClient/ui/lists/QspAddressBookFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Lb/LbUtils/CLbNumeric.h"
#include "SIPClient/app/settings/QspSettings.h"

namespace {

// This is the first line of every export and is also quoted in the problem message. Its "Proxy ID"
// column is what makes an import read a file as the program's own format.
constexpr const char* kHeaderLine = "Proxy ID,Name,SIP URL,Phone Type,Speed Dial";
// Used to trim built names and dressed addresses, so spaces, tabs and line feeds at either end are
// removed.
constexpr const char* kNameTrim = " \n\t";

// The phone-number columns of other programs' contact exports, in the order they are taken,
// with the phone type each one gets.
struct TPhoneColumn {
    const char* name;
    uint32_t type;
};
// ImportRecord walks this table in order and adds one entry per usable column, typed as listed.
// Any of these names in a header also counts as a number column in Columns.
constexpr TPhoneColumn kPhoneColumns[] = {
    {"Home Phone", 1},      {"Home Phone2", 1},        {"Business Phone", 0},
    {"Business Phone2", 0}, {"Mobile Phone", 2},       {"Mobile Phone2", 2},
    {"Phone", 1},           {"Residential Phone", 1},  {"Assistant's Phone", 0},
    {"Car Phone", 2},       {"Company Main Phone", 3}, {"Other Phone", 1},
    {"Pager", 5},           {"Primary Phone", 3},      {"Radio Phone", 2},
    {"TTY/TDD Phone", 2},
};

// The columns a name is built from, in the order first name first.
constexpr const char* kNameColumns[] = {"Title", "First Name", "Middle Name", "Last Name", "Name"};

// Only the bytes A to Z are lowered, and UTF-8 bytes pass unchanged. Header names and lookups both
// go through this, so "FIRST NAME" in a file matches "First Name".
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A cell a spreadsheet would take as a formula ("=cmd|..." in a name a caller chose) gets a
// leading quote, as common spreadsheets expect; our own import takes it off again.
// A text that already looks guarded ("'=...", "''=...") is guarded once more, so the import
// gives it back whole.
bool NeedsGuard(const char* text) {
    while (text[0] == '\'') ++text;
    // Example: for "''=x" the leading quotes are skipped and '=' is found, so Quoted writes
    // "'''=x" and Unguarded gives back "''=x".
    return text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r';
}

// Takes off one leading quote only when the rest would itself need a guard: "'=1" becomes "=1",
// while "'abc" stays as it is because "abc" needs none.
CLbString Unguarded(const CLbString& text) {
    const char* bytes = text.GetUTF8();
    return bytes[0] == '\'' && NeedsGuard(bytes + 1) ? CLbString(bytes + 1) : text;
}

// Every text is enclosed in quotes, even an empty one, which becomes "". The guard is added before
// quotes are doubled, so 'say "hi"' becomes "say ""hi""" and "=A1" becomes "'=A1".
CLbString Quoted(const CLbString& text) {
    CLbString out("\"");
    CLbString inner(text);
    if (NeedsGuard(text.GetUTF8())) inner = CLbString("'") + text;
    inner.Replace("\"", "\"\"");
    out += inner;
    out += "\"";
    return out;
}

// Any text CLbNumeric cannot read gives 0, so an unreadable "Phone Type" becomes type 0 and an
// unreadable "Proxy ID" becomes proxy 0.
uint32_t ParseUnsigned(const CLbString& text) {
    uint32_t value = 0;
    if (!CLbNumeric(text).ParseUInt32(&value)) value = 0;
    return value;
}

// One file's header (column name, lower case, to index; a later equal name wins) and the
// record being read (column index to text).
class CRecordReader {
public:
    // Keeps references to options and add, so the reader must not outlive the call that made it;
    // QspParseAddressBookText keeps it on its own stack.
    CRecordReader(uint32_t proxyId, const TQspImportOptions& options,
                  const std::function<void(const TQspPhoneBookEntry&)>& add)
        : m_proxyId(proxyId), m_options(options), m_add(add) {}

    // header is true once any header field was stored. name and number are each true when at least
    // one of their column names is among the header's keys, whether or not any record used them.
    TQspAddressBookColumns Columns() const {
        TQspAddressBookColumns columns;
        columns.header = !m_header.empty();
        for (const char* name : kNameColumns) columns.name = columns.name || m_header.count(LowerAscii(name)) != 0;
        columns.number = m_header.count(LowerAscii("Proxy ID")) != 0;
        for (const TPhoneColumn& column : kPhoneColumns)
            columns.number = columns.number || m_header.count(LowerAscii(column.name)) != 0;
        return columns;
    }

    // Each round skips blank lines and reads one line, which may span line breaks inside quotes.
    // The line is imported only once a header exists, and the record is then cleared so no field
    // carries over to the next line.
    void Parse(const char* p, size_t end) {
        size_t pos = 0;
        if (end >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) pos = 3;
        for (;;) {
            // Blank lines and lines of spaces are skipped.
            for (;;) {
                // Repeats until a round consumes nothing. For example, "  \r\n\t\n" is eaten in
                // two rounds, and leading spaces of the next text line are eaten too.
                const size_t start = pos;
                while (pos < end && (p[pos] == ' ' || p[pos] == '\t')) ++pos;
                while (pos < end && (p[pos] == '\r' || p[pos] == '\n')) ++pos;
                if (pos == start) break;
            }
            if (pos >= end) break;
            ReadLine(p, end, pos);
            // A line that stored no field, such as one of bare commas, is skipped.
            if (!m_record.empty() && !m_header.empty()) ImportRecord();
            m_record.clear();
        }
    }

private:
    // Counts commas to give each field its column, so empty fields leave gaps: '1,,"x"' stores
    // {0:"1", 2:"x"}. Spaces and tabs before a field are skipped, but an unquoted field keeps its
    // trailing ones. The method stops on the line break and leaves it for Parse to skip.
    void ReadLine(const char* p, size_t end, size_t& pos) {
        int column = 0;
        bool stored = false;
        for (;;) {
            while (pos < end && (p[pos] == ' ' || p[pos] == '\t')) ++pos;
            if (pos >= end || p[pos] == '\r' || p[pos] == '\n') break;
            if (p[pos] == ',') {
                ++column;
                ++pos;
                continue;
            }
            // Text between a closing quote and the next comma is read as another field of the same
            // column, and the later one is kept.
            std::string field;
            if (p[pos] == '"') {
                // Runs to the closing quote, over commas and line ends; "" is one quote.
                ++pos;
                // A quote that is never closed takes the field to the end of the text.
                while (pos < end) {
                    if (p[pos] == '"') {
                        if (pos + 1 < end && p[pos + 1] == '"') {
                            field += '"';
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    field += p[pos++];
                }
            } else {
                while (pos < end && p[pos] != ',' && p[pos] != '\r' && p[pos] != '\n') field += p[pos++];
            }
            if (m_headerDone) m_record[column] = CLbString(field.c_str());
            else m_header[LowerAscii(field)] = column;
            stored = true;
        }
        // The header counts as read only after a line stored at least one field.
        if (stored) m_headerDone = true;
    }

    // Returns false when the header lacks the column or this record has no field at that index, as
    // on a short line. A present but empty field returns true with empty text.
    bool Field(const char* column, CLbString* out) const {
        const auto h = m_header.find(LowerAscii(column));
        if (h == m_header.end()) return false;
        const auto r = m_record.find(h->second);
        if (r == m_record.end()) return false;
        *out = r->second;
        return true;
    }

    // First-name-first joins the non-empty parts with single spaces: Title "Dr", First Name "Ann",
    // Last Name "Lee" give "Dr Ann Lee". Last-first appends each part's separator, giving "Lee, Dr
    // Ann " before the trim.
    CLbString BuildName() const {
        struct TPart {
            const char* column;
            const char* separator;
        };
        static constexpr TPart kFirstLast[] = {
            {"Title", " "}, {"First Name", " "}, {"Middle Name", " "}, {"Last Name", " "}, {"Name", " "}};
        static constexpr TPart kLastFirst[] = {
            {"Last Name", ", "}, {"Title", " "}, {"First Name", " "}, {"Middle Name", " "}, {"Name", " "}};
        const bool lastFirst = m_options.nameOrder == kQspNameOrderLastFirst;
        CLbString name;
        for (const TPart& part : lastFirst ? kLastFirst : kFirstLast) {
            CLbString text;
            if (!Field(part.column, &text) || text.IsEmpty()) continue;
            if (lastFirst) {
                name += text;
                name += part.separator;
            } else {
                if (!name.IsEmpty()) name += " ";
                name += text;
            }
        }
        name.Trim(kNameTrim);
        return name;
    }

    // A record without a name yields nothing. With a "Proxy ID" column it yields one entry;
    // otherwise it yields one entry per phone column that gives an address.
    void ImportRecord() {
        TQspPhoneBookEntry entry;
        entry.name = BuildName();
        if (entry.name.IsEmpty()) return;
        CLbString text;
        if (m_header.count(LowerAscii("Proxy ID")) != 0) {
            // The program's own format; an empty id is an entry for any account.
            entry.proxyId = kQspAnyAccountProxyId;
            if (Field("Proxy ID", &text)) {
                text.Trim(" \t");
                if (!text.IsEmpty()) entry.proxyId = ParseUnsigned(text);
            }
            // Undoes the guard Quoted added on export; the type is parsed plainly because it is
            // never quoted.
            entry.name = Unguarded(entry.name);
            if (Field("SIP URL", &text)) entry.address = Unguarded(text);
            if (Field("Phone Type", &text)) entry.type = ParseUnsigned(text);
            if (Field("Speed Dial", &text)) entry.speedDial = Unguarded(text);
            // The import prefix and postfix are applied in the program's own format as well.
            entry.address = QspDressImportedAddress(entry.address, m_options);
            m_add(entry);
            return;
        }
        // One entry is reused for all columns: name and proxy stay, address and type are
        // overwritten, and speedDial stays empty.
        entry.proxyId = m_proxyId;
        for (const TPhoneColumn& column : kPhoneColumns) {
            if (!Field(column.name, &text)) continue;
            // Example: "+1 (555) 123-4567" cleans to "15551234567", and with prefix "9" it is
            // added as "915551234567".
            entry.address = QspDressImportedAddress(QspCleanPhoneNumber(text), m_options);
            if (entry.address.IsEmpty()) continue;
            entry.type = column.type;
            m_add(entry);
        }
    }

    const uint32_t m_proxyId;
    const TQspImportOptions& m_options;
    const std::function<void(const TQspPhoneBookEntry&)>& m_add;
    std::map<std::string, int> m_header;
    std::map<int, CLbString> m_record;
    bool m_headerDone = false;
};

}  // namespace

// Missing settings give an empty prefix and postfix and the first-name-first order.
TQspImportOptions QspLoadImportOptions() {
    TQspImportOptions options;
    options.prefix = QspGetSettingString("import_options:ImportPrefix", "");
    options.postfix = QspGetSettingString("import_options:ImportPostfix", "");
    options.nameOrder = QspGetSettingInt("import_options:ImportOptionsNameOrder", kQspNameOrderFirstLast);
    // Any other stored value would build no name at all and so skip every record.
    if (options.nameOrder != kQspNameOrderLastFirst) options.nameOrder = kQspNameOrderFirstLast;
    return options;
}

void QspSaveImportOptions(const TQspImportOptions& options) {
    QspSetSettingString("import_options:ImportPrefix", options.prefix, false);
    QspSetSettingString("import_options:ImportPostfix", options.postfix, false);
    QspSetSettingInt("import_options:ImportOptionsNameOrder", options.nameOrder, false);
}

// Example: proxy 3, name "Ann", address "100", type 1 and no speed dial give 3,"Ann","100",1,""
// followed by CR LF. An any-account entry starts with a bare comma, which the import reads back as
// any account.
CLbString QspBuildAddressBookText(const std::vector<TQspPhoneBookEntry>& entries) {
    CLbString text(kHeaderLine);
    text += "\r\n";
    for (const TQspPhoneBookEntry& entry : entries) {
        if (entry.noStore) continue;
        CLbString line;
        if (entry.proxyId != kQspAnyAccountProxyId) line.Format("%u", entry.proxyId);
        line += ",";
        line += Quoted(entry.name);
        line += ",";
        line += Quoted(entry.address);
        line += ",";
        line += CLbString(entry.type);
        line += ",";
        line += Quoted(entry.speedDial);
        line += "\r\n";
        text += line;
    }
    return text;
}

// Only the part after the last "/" or "\" is searched for a dot: "/home/u/book" gets ".csv",
// "/home/u/book.txt" stays, and "/tmp/a.b/book" gets ".csv".
CLbString QspAddressBookExportPath(const CLbString& chosen) {
    const std::string path(chosen.GetUTF8());
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (path.find('.', nameStart) != std::string::npos) return chosen;
    CLbString withSuffix(chosen);
    withSuffix += ".csv";
    return withSuffix;
}

// mkstemp fills in the six X's and creates the file beside path, so the rename stays within one
// directory. The bytes are written, synced and closed before the rename, and on any failure the
// temporary file is removed.
bool QspWriteAddressBookFile(const char* path, const CLbString& text) {
    if (path == nullptr || *path == '\0') return false;
    std::string temporary(path);
    temporary += ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    // A replaced file keeps its mode; a new one gets the usual mode of a user's document.
    struct stat old {};
    // Only the permission bits of the old file are kept; 0644 lets the owner read and write and
    // everyone else read.
    const mode_t mode = stat(path, &old) == 0 ? (old.st_mode & 07777) : 0644;
    bool ok = fchmod(fd, mode) == 0;
    const char* bytes = text.GetUTF8();
    size_t left = static_cast<size_t>(text.GetLength());
    // Loops over short writes and retries on EINTR; a write of zero bytes counts as a failure.
    while (ok && left > 0) {
        const ssize_t written = write(fd, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    ok = ok && fsync(fd) == 0;
    // close runs even after a failed write, because it sits before the && and so the descriptor is
    // never left open.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

TQspAddressBookColumns QspParseAddressBookText(const char* data, size_t length, uint32_t proxyId,
                                               const TQspImportOptions& options,
                                               const std::function<void(const TQspPhoneBookEntry&)>& add) {
    // Null data gives all-false columns and never calls add.
    if (data == nullptr) return TQspAddressBookColumns();
    // The text ends at its first NUL, as a file read into a NUL-terminated buffer does.
    const size_t end = strnlen(data, length);
    CRecordReader reader(proxyId, options, add);
    reader.Parse(data, end);
    // Reports the header even when no record followed it.
    return reader.Columns();
}

// Example: a header naming only "First Name" gives "The file's first line names no phone number
// column." followed by the accepted column names and the own format's header.
CLbString QspAddressBookColumnsProblem(const TQspAddressBookColumns& columns) {
    if (columns.name && columns.number) return CLbString();
    std::string text = !columns.header ? "The file has no header line."
                       : !columns.name ? "The file's first line names no name column."
                                       : "The file's first line names no phone number column.";
    // Joins the names, each in double quotes, with ", " between them.
    auto list = [](const auto& names, auto nameOf) {
        std::string out;
        for (const auto& n : names) out += std::string(out.empty() ? "" : ", ") + "\"" + nameOf(n) + "\"";
        return out;
    };
    text += " A contact list is read from a name column (" + list(kNameColumns, [](const char* n) { return n; }) +
            ") and phone columns (" + list(kPhoneColumns, [](const TPhoneColumn& c) { return c.name; }) +
            "); the phone's own files start \"" + kHeaderLine + "\".";
    return CLbString(text.c_str());
}

// The "sip:" check ignores case, and the scheme is written back in lower case: "SIP:100@host" with
// prefix "9" becomes "sip:9100@host". The trim runs after the postfix, so spaces at the outer ends
// of the options are dropped.
CLbString QspDressImportedAddress(const CLbString& address, const TQspImportOptions& options) {
    CLbString dressed;
    if (address.Left(4).Compare("sip:", true) == 0) {
        dressed = "sip:";
        dressed += options.prefix;
        dressed += address.Mid(4);
    } else {
        dressed = options.prefix;
        dressed += address;
    }
    dressed += options.postfix;
    dressed.Trim(kNameTrim);
    return dressed;
}

// Works byte by byte: "+1 (555) 123-4567" becomes "15551234567", and letters and every other byte
// are kept.
CLbString QspCleanPhoneNumber(const CLbString& field) {
    CLbString clean;
    for (const char* c = field.GetUTF8(); *c != '\0'; ++c)
        if (std::strchr("-{}.()+ ", *c) == nullptr) clean += *c;
    return clean;
}
