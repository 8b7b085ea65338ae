// Address book files: the exact bytes of an export, re-import, other programs' contact
// exports, name orders, number cleaning, and a write that fails leaving the old file alone.
#include "SIPClient/ui/lists/QspAddressBookFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/SettingsFixture.h"
#include "support/LbText.h"
#include "support/FileText.h"

namespace {

// Every export begins with this line, ending in CR LF like each entry line.
constexpr const char* kHeader = "Proxy ID,Name,SIP URL,Phone Type,Speed Dial\r\n";
constexpr uint32_t kImportProxy = 3;

TQspPhoneBookEntry Entry(uint32_t proxy, const char* name, const char* address, uint32_t type, const char* speed) {
    TQspPhoneBookEntry entry;
    entry.proxyId = proxy;
    entry.name = name;
    entry.address = address;
    entry.type = type;
    entry.speedDial = speed;
    return entry;
}

// Collects the entries the parser reports through its callback, in report order. The options
// default to empty and the proxy to kImportProxy.
std::vector<TQspPhoneBookEntry> Import(const std::string& text, const TQspImportOptions& options = {},
                                       uint32_t proxyId = kImportProxy) {
    std::vector<TQspPhoneBookEntry> out;
    QspParseAddressBookText(text.data(), text.size(), proxyId, options,
                            [&](const TQspPhoneBookEntry& entry) { out.push_back(entry); });
    return out;
}

using vtest::Str;

// Compares all five stored fields. noStore is not compared, because export never writes it.
void ExpectSame(const TQspPhoneBookEntry& want, const TQspPhoneBookEntry& got) {
    EXPECT_EQ(want.proxyId, got.proxyId);
    EXPECT_EQ(Str(want.name), Str(got.name));
    EXPECT_EQ(Str(want.address), Str(got.address));
    EXPECT_EQ(want.type, got.type);
    EXPECT_EQ(Str(want.speedDial), Str(got.speedDial));
}

using vtest::ReadAll;
using vtest::WriteAll;

// The table that export and re-import share: plain texts, any account (an empty id), quotes,
// commas, a line break and non-ASCII names.
const std::vector<std::pair<TQspPhoneBookEntry, std::string>>& ExportTable() {
    // Proxy and type are bare numbers, with 0xFFFFFFFF written as an empty field. Every text field
    // is quoted, with inner quotes doubled and commas and line breaks kept inside the quotes. A
    // cell starting with =, +, -, @ or CR gains a leading quote, and so does one starting with a
    // quote followed by "="; "'x" is written unchanged.
    static const std::vector<std::pair<TQspPhoneBookEntry, std::string>> table = {
        {Entry(0, "John Smith", "1001", 1, "7"), "0,\"John Smith\",\"1001\",1,\"7\"\r\n"},
        {Entry(0xFFFFFFFFu, "Any", "sip:bob@example.com", 5, ""), ",\"Any\",\"sip:bob@example.com\",5,\"\"\r\n"},
        {Entry(2, "Bob \"the\" Builder", "200", 0, "\"1\""),
         "2,\"Bob \"\"the\"\" Builder\",\"200\",0,\"\"\"1\"\"\"\r\n"},
        {Entry(1, "Smith, John", "a,b", 2, "1,2"), "1,\"Smith, John\",\"a,b\",2,\"1,2\"\r\n"},
        {Entry(1, "Line\r\nBreak", "300", 3, ""), "1,\"Line\r\nBreak\",\"300\",3,\"\"\r\n"},
        {Entry(4, "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "\xE5\xBC\xA0\xE4\xB8\x89", 4, "9"),
         "4,\"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\",\"\xE5\xBC\xA0\xE4\xB8\x89\",4,\"9\"\r\n"},
        // Cells a spreadsheet would run as formulas start with a quote.
        {Entry(1, "=cmd|' /C calc'!A0", "+4312345", 0, "@1"), "1,\"'=cmd|' /C calc'!A0\",\"'+4312345\",0,\"'@1\"\r\n"},
        {Entry(1, "-5 Alice", "-1", 0, "\r2"), "1,\"'-5 Alice\",\"'-1\",0,\"'\r2\"\r\n"},
        {Entry(1, "'=already", "'x", 0, ""), "1,\"''=already\",\"'x\",0,\"\"\r\n"},
    };
    return table;
}

// Each entry is checked alone first, then the whole table is checked as one text in table order.
TEST(AddressBookExport, WritesTheHeaderAndOneQuotedLinePerEntry) {
    std::vector<TQspPhoneBookEntry> entries;
    std::string expected = kHeader;
    for (const auto& [entry, line] : ExportTable()) {
        entries.push_back(entry);
        expected += line;
        // Each line alone, so a failure names its entry.
        EXPECT_EQ(std::string(kHeader) + line, Str(QspBuildAddressBookText({entry}))) << line;
    }
    EXPECT_EQ(expected, Str(QspBuildAddressBookText(entries)));
}

// A noStore entry leaves no line at all. An empty list still gives the header.
TEST(AddressBookExport, LeavesOutEntriesMarkedNotToBeStored) {
    TQspPhoneBookEntry hidden = Entry(1, "Hidden", "1", 0, "");
    hidden.noStore = true;
    EXPECT_EQ(std::string(kHeader) + "1,\"Shown\",\"2\",0,\"\"\r\n",
              Str(QspBuildAddressBookText({hidden, Entry(1, "Shown", "2", 0, "")})));
    EXPECT_EQ(std::string(kHeader), Str(QspBuildAddressBookText({})));
}

// The reader must undo the formula quotes and the doubled quotes exactly, or the names and
// addresses would not match the table.
TEST(AddressBookImport, AnExportedFileReadsBackToTheSameEntries) {
    std::vector<TQspPhoneBookEntry> entries;
    for (const auto& row : ExportTable()) entries.push_back(row.first);
    const CLbString text = QspBuildAddressBookText(entries);
    const auto imported = Import(std::string(text.GetUTF8(), text.GetLength()));
    ASSERT_EQ(entries.size(), imported.size());
    for (size_t i = 0; i < entries.size(); ++i) ExpectSame(entries[i], imported[i]);
}

// A field holding only a space, and 4294967295, both map to kQspAnyAccountProxyId, while 0 remains
// a real account id.
TEST(AddressBookImport, AnEmptyOrUnsignedMinusOneProxyIdMeansAnyAccount) {
    const auto imported = Import(std::string(kHeader) +
                                 " ,\"A\",\"1\",0,\"\"\r\n4294967295,\"B\",\"2\",0,\"\"\r\n"
                                 "0,\"C\",\"3\",0,\"\"\r\n");
    ASSERT_EQ(imported.size(), 3u);
    EXPECT_EQ(imported[0].proxyId, kQspAnyAccountProxyId);
    EXPECT_EQ(imported[1].proxyId, kQspAnyAccountProxyId);
    EXPECT_EQ(imported[2].proxyId, 0u);
}

TEST(AddressBookImport, SkipsAByteOrderMarkBlankLinesAndTakesAnyLineEnd) {
    // A byte order mark, then lines of only blanks or tabs, then the header ending in a lone CR.
    // "\r\r\n" gives one entry and one empty line.
    const std::string text =
        "\xEF\xBB\xBF  \r\n\t\n"
        "Proxy ID,Name,SIP URL,Phone Type,Speed Dial\r"
        "1,\"A\",\"10\",2,\"\"\r\r\n   \n"
        "  2 ,B,20,3\n";
    // An unquoted field is trimmed, so " 2 " reads as proxy 2, and a missing speed dial column
    // reads as empty.
    const auto imported = Import(text);
    ASSERT_EQ(2u, imported.size());
    ExpectSame(Entry(1, "A", "10", 2, ""), imported[0]);
    ExpectSame(Entry(2, "B", "20", 3, ""), imported[1]);
}

TEST(AddressBookImport, OwnFormatKeepsAnEntryWithoutAddressAndSkipsOneWithoutName) {
    // A row with an empty name is dropped. A row that ends after the name keeps an empty address
    // and type 0.
    const auto imported = Import(std::string(kHeader) + "5,\"\",\"1\",0,\"\"\r\n5,\"NoAddress\"\r\n");
    ASSERT_EQ(1u, imported.size());
    ExpectSame(Entry(5, "NoAddress", "", 0, ""), imported[0]);
}

TEST(AddressBookImport, AContactExportGivesOneEntryPerNumberWithItsType) {
    // The Home number becomes type 1 and the Mobile number type 2. The fax column gives no entry,
    // so only two entries result.
    const std::string text =
        "First Name,Last Name,Home Phone,Business Fax,Mobile Phone\r\n"
        "John,Smith,+1 (555) 123-4567,999,555.987.6543\r\n";
    struct Case {
        int32_t order;
        const char* name;
    };
    for (const Case& c : {Case{kQspNameOrderFirstLast, "John Smith"}, Case{kQspNameOrderLastFirst, "Smith, John"}}) {
        TQspImportOptions options;
        options.nameOrder = c.order;
        const auto imported = Import(text, options);
        ASSERT_EQ(2u, imported.size()) << c.order;
        // "+1 (555) 123-4567" loses its plus, spaces, brackets and dashes, giving "15551234567".
        // The dots go the same way in the second number.
        ExpectSame(Entry(kImportProxy, c.name, "15551234567", 1, ""), imported[0]);
        ExpectSame(Entry(kImportProxy, c.name, "5559876543", 2, ""), imported[1]);
    }
}

TEST(AddressBookImport, NameOrders) {
    struct Case {
        int32_t order;
        const char* fields;  // Title,First Name,Middle Name,Last Name,Name
        const char* name;    // empty: the record is skipped
    };
    // With order 1 the last name leads, followed by a comma and the title, first and middle names.
    // The Name column is always appended last, and a lone last name keeps its comma. A name made
    // only of blanks or empty fields drops the record.
    const Case cases[] = {
        {0, "Dr,John,Q,Smith,", "Dr John Q Smith"},
        {1, "Dr,John,Q,Smith,", "Smith, Dr John Q"},
        {0, ",John,,Smith,JS", "John Smith JS"},
        {1, ",John,,Smith,JS", "Smith, John JS"},
        {1, ",,,Smith,", "Smith,"},
        {0, ",,,Smith,", "Smith"},
        {1, ",John,,,", "John"},
        {0, "\" \",,,,", ""},
        {0, ",,,,", ""},
        // Only 1 means last name first; anything else joins first name first.
        {7, ",John,,Smith,", "John Smith"},
    };
    for (const Case& c : cases) {
        TQspImportOptions options;
        options.nameOrder = c.order;
        const std::string text =
            std::string("Title,First Name,Middle Name,Last Name,Name,Phone\r\n") + c.fields + ",1\r\n";
        const auto imported = Import(text, options);
        // An empty expected name means the record must be skipped.
        if (*c.name == '\0') {
            EXPECT_TRUE(imported.empty()) << c.fields;
            continue;
        }
        ASSERT_EQ(1u, imported.size()) << c.fields;
        EXPECT_EQ(c.name, Str(imported[0].name)) << c.order << " " << c.fields;
    }
}

TEST(AddressBookImport, NumberCleaningAndDressing) {
    struct Case {
        const char* field;
        const char* prefix;
        const char* postfix;
        const char* number;  // empty: no entry
    };
    // Brackets, braces, dots, dashes, plus signs and spaces are removed. A "SIP:" scheme becomes
    // lower case and the prefix goes after it. Nothing left means no entry. With the prefix " 8 ",
    // the inner space survives but the outer ones do not.
    const Case cases[] = {
        {"+1 (555) 123-4567", "", "", "15551234567"},
        {"+1 (555) 123-4567", "9", "#", "915551234567#"},
        {"{555}.12.34", "", "", "5551234"},
        {"SIP:bob@host", "0", "", "sip:0bob@host"},
        {"-() +.", "", "", ""},
        {"12", " 8 ", "", "8 12"},
        {"\"\"", "", "", ""},
    };
    for (const Case& c : cases) {
        TQspImportOptions options;
        options.prefix = c.prefix;
        options.postfix = c.postfix;
        // A lone "Business Phone" column, whose entries are always type 0.
        const auto imported = Import(std::string("Name,Business Phone\r\nX,") + c.field + "\r\n", options);
        if (*c.number == '\0') {
            EXPECT_TRUE(imported.empty()) << c.field;
            continue;
        }
        ASSERT_EQ(1u, imported.size()) << c.field;
        EXPECT_EQ(c.number, Str(imported[0].address)) << c.field;
        EXPECT_EQ(0u, imported[0].type);
    }
}

TEST(AddressBookImport, HeaderNamesIgnoreCaseAndTheLaterOfTwoEqualColumnsCounts) {
    // Header matching ignores case. Of two columns that both name the phone, the later one
    // supplies the address, and a plain "Phone" gives type 1.
    const auto imported = Import("name,PHONE,Phone\r\nA,1,2\r\n");
    ASSERT_EQ(1u, imported.size());
    EXPECT_EQ("2", Str(imported[0].address));
    EXPECT_EQ(1u, imported[0].type);
}

TEST(AddressBookImport, AnUnterminatedQuoteOrAnEmbeddedNulEndsTheText) {
    // The quote opened before A never closes, so the rest of the text is one field and no entry
    // results.
    EXPECT_TRUE(Import("Name,Phone\r\n\"A,1\r\n").empty());
    // A length of 24 covers the literal's 23 bytes plus its final NUL. The inner NUL at offset 17
    // therefore stays in the string, and reading stops there after "A,1".
    const std::string withNul("Name,Phone\r\nA,1\r\n\0B,2\r\n", 24);
    ASSERT_EQ(1u, Import(withNul).size());
}

TEST(AddressBookExport, FileNameGetsCsvOnlyWhenItsNameHasNoDot) {
    // Only the last path component is examined: a dot in a folder name does not count, and a
    // trailing dot already counts as an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/contacts", "/home/u/contacts.csv"},
        {"/home/u/contacts.txt", "/home/u/contacts.txt"},
        {"/home/u.v/contacts", "/home/u.v/contacts.csv"},
        {"book.", "book."},
    };
    for (const auto& [chosen, path] : cases) EXPECT_EQ(path, Str(QspAddressBookExportPath(chosen))) << chosen;
}

class ImportOptionsFixture : public SettingsFixture {};

TEST_F(ImportOptionsFixture, StoredNameOrdersReadAsZeroOrOne) {
    // Only a stored 1 reads as last name first; every other value reads back as 0.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 0}, {-1, 0}, {7, 0}};
    for (const auto& [stored, read] : cases) {
        QspSetSettingInt("import_options:ImportOptionsNameOrder", stored, false);
        EXPECT_EQ(read, QspLoadImportOptions().nameOrder) << stored;
    }
}

TEST_F(ImportOptionsFixture, SavedOptionsLoadBack) {
    TQspImportOptions options;
    options.prefix = "9";
    options.postfix = "#1";
    options.nameOrder = kQspNameOrderLastFirst;
    QspSaveImportOptions(options);
    const TQspImportOptions loaded = QspLoadImportOptions();
    EXPECT_EQ("9", Str(loaded.prefix));
    EXPECT_EQ("#1", Str(loaded.postfix));
    EXPECT_EQ(kQspNameOrderLastFirst, loaded.nameOrder);
}

class AddressBookWriteFixture : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so dir holds the real folder name afterwards.
        char dir[] = "/tmp/vantro-book-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_root = dir;
        m_dir = m_root + "/out";
        ASSERT_EQ(0, mkdir(m_dir.c_str(), 0755));
        m_path = m_dir + "/book.csv";
        // Every write test starts from this content, so ExpectOldFileAlone can tell whether the
        // file was touched.
        WriteAll(m_path, "old contents\r\n");
    }
    void TearDown() override {
        // Restores write permission on the folder that one test makes read-only; otherwise rm
        // could not delete it.
        chmod(m_dir.c_str(), 0755);
        std::string cmd = "rm -rf '" + m_root + "'";
        (void)std::system(cmd.c_str());
    }
    // Only the old file left in the folder.
    void ExpectOldFileAlone() {
        EXPECT_EQ("old contents\r\n", ReadAll(m_path));
        // Counts every entry in the folder, hidden ones included. Exactly one means no temporary
        // file remains beside book.csv.
        std::string cmd = "test $(ls -A '" + m_dir + "' | wc -l) -eq 1";
        EXPECT_EQ(0, std::system(cmd.c_str())) << "a temporary file was left behind";
    }

    std::string m_root, m_dir, m_path;
};

TEST_F(AddressBookWriteFixture, AWriteReplacesTheFileAndKeepsItsMode) {
    // A mode no default umask would give, so keeping it shows that the writer copies the old
    // file's mode.
    ASSERT_EQ(0, chmod(m_path.c_str(), 0640));
    const CLbString text = QspBuildAddressBookText({Entry(1, "A", "1", 0, "")});
    ASSERT_TRUE(QspWriteAddressBookFile(m_path.c_str(), text));
    EXPECT_EQ(Str(text), ReadAll(m_path));
    struct stat st {};
    ASSERT_EQ(0, stat(m_path.c_str(), &st));
    // The mask keeps the permission and special bits and drops the file type bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST_F(AddressBookWriteFixture, AReadOnlyFolderIsReportedAndTheOldFileStays) {
    ASSERT_EQ(0, chmod(m_root.c_str(), 0755));
    ASSERT_EQ(0, chmod(m_path.c_str(), 0666));
    // The file itself stays writable (0666), so only a write that needs to create something in the
    // folder fails.
    ASSERT_EQ(0, chmod(m_dir.c_str(), 0555));
    const CLbString text = QspBuildAddressBookText({Entry(1, "A", "1", 0, "")});
    // Root ignores the folder's mode, so as root the check runs in a child process under other
    // ids.
    if (geteuid() != 0) {
        EXPECT_FALSE(QspWriteAddressBookFile(m_path.c_str(), text));
    } else {
        // Root writes anywhere: try as an ordinary user in a child.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit code 2 means the ids could not be dropped, 1 means the write failed and 0 means
            // it succeeded. Only 1 passes.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            _exit(QspWriteAddressBookFile(m_path.c_str(), text) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(1, WEXITSTATUS(status)) << "the write was not reported as failed";
    }
    ExpectOldFileAlone();
}

TEST_F(AddressBookWriteFixture, AFullDiskIsReportedAndTheOldFileStays) {
    // A file size limit makes the write fail part way, as a full disk does.
    std::string big(64 * 1024, 'x');
    // 64 KiB of text, far past the 4096-byte limit set below.
    const CLbString text(big.c_str());
    struct rlimit old {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    // Without ignoring SIGXFSZ, passing the limit would kill the process. Ignored, the write call
    // fails instead.
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // The write must report false and must not leave a partial or temporary file.
    const bool written = QspWriteAddressBookFile(m_path.c_str(), text);
    // The old limit and handler are restored before the checks, so a failed expectation leaves
    // later tests unaffected.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    ExpectOldFileAlone();
}

TEST_F(AddressBookWriteFixture, AMissingFolderIsReported) {
    EXPECT_FALSE(QspWriteAddressBookFile((m_root + "/none/book.csv").c_str(), CLbString("x")));
    // An empty path must fail as well, not write anywhere.
    EXPECT_FALSE(QspWriteAddressBookFile("", CLbString("x")));
}

}  // namespace
