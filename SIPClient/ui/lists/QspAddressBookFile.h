#pragma once
// Address book files: the phone book written as comma-separated text in the program's own
// five-column format, and read back from that format or from contact lists that other
// programs export (one phone book entry per phone-number column). No window, no menu: the
// caller hands the entries in and takes the imported ones through a callback.
//
// Imported files come from outside: the parser takes any bytes, bounds every read by the given
// length and never fails; what it cannot use it skips.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Lb/LbUtils/CLbString.h"

// The proxy id of an entry that calls through any account; a file writes it as an empty field.
constexpr uint32_t kQspAnyAccountProxyId = 0xFFFFFFFFu;

// One phone book entry as files carry it. The address is the phone book's display form.
struct TQspPhoneBookEntry {
    uint32_t proxyId = 0;
    CLbString name;
    CLbString address;
    uint32_t type = 0;  // 0 Work, 1 Home, 2 Mobile, 3 Main, 4 Fax, 5 Pager
    CLbString speedDial;
    bool noStore = false;  // never written to a file or to the settings
};

// What the import options dialog sets: text put around every imported number, and how the
// name parts are joined.
struct TQspImportOptions {
    CLbString prefix;
    CLbString postfix;
    int32_t nameOrder = 0;  // 0 first name first, 1 last name first
};

constexpr int32_t kQspNameOrderFirstLast = 0;
constexpr int32_t kQspNameOrderLastFirst = 1;

// The message the user sees when an export could not be written.
constexpr const char* kQspExportFailureText = "Could not export data.";
constexpr const char* kQspExportFailureCaption = "Export failure...";

// "import_options:*" from the settings store; a stored name order other than 0 or 1 reads as 0.
TQspImportOptions QspLoadImportOptions();
// Writes the three options to the registry side of the store.
void QspSaveImportOptions(const TQspImportOptions& options);

// The whole export text: the header line, one line per entry that is not marked no-store, each
// ended by CR LF. Texts are quoted; a double quote inside one is doubled, so a file whose texts
// hold no double quote is the plain quoted format. A text starting with "=", "+", "-", "@", TAB
// or CR gets a leading "'" so a spreadsheet shows it rather than runs it as a formula; the
// import of this format takes that quote off again.
CLbString QspBuildAddressBookText(const std::vector<TQspPhoneBookEntry>& entries);

// The name an export is written to: ".csv" appended when the file name has no dot.
CLbString QspAddressBookExportPath(const CLbString& chosen);

// Writes the bytes to a temporary file beside path and renames it over path, so a failure
// (no permission, disk full) leaves any earlier file as it was. False on any failure.
bool QspWriteAddressBookFile(const char* path, const CLbString& text);

// What the header line of a parsed file named: the columns an entry is made from.
struct TQspAddressBookColumns {
    bool header = false;  // a header line was read
    bool name = false;    // a name column ("Name", "First Name", ...)
    bool number = false;  // a phone-number column, or the program's own "Proxy ID"
};

// Parses a file's bytes (a UTF-8 byte-order mark at the start is skipped) and calls add for
// every entry it yields, in file order. Numbers without a proxy id in the file get proxyId.
TQspAddressBookColumns QspParseAddressBookText(const char* data, size_t length, uint32_t proxyId,
                                               const TQspImportOptions& options,
                                               const std::function<void(const TQspPhoneBookEntry&)>& add);

// Why a file with these columns gives no entry, naming the columns an import reads; empty when
// its columns are usable.
CLbString QspAddressBookColumnsProblem(const TQspAddressBookColumns& columns);

// Building blocks opened to tests.
// The import options put around an address ("sip:" stays in front), trimmed.
CLbString QspDressImportedAddress(const CLbString& address, const TQspImportOptions& options);
// A phone field without "-", "{", "}", ".", "(", ")", "+" and spaces.
CLbString QspCleanPhoneNumber(const CLbString& field);
