// The service's parts on files and strings: program numbers and names, the
// store that never overwrites silently, request parsing, the path safety of
// what a request names, the config's errors, and the digest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "service/config.h"
#include "service/naming.h"
#include "service/request.h"
#include "service/sha256.h"
#include "service/translog.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so CR bytes and the exact length survive for the
// byte-for-byte comparisons below.
std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The number comes from the first O or colon line, after any % lines and comment-only lines, and
// is kept as text, so ":0012" gives "0012" with its zeros; a numbered block before it, a bare "O",
// no such line or empty input all give "".
TEST(Naming, ProgramNumberFromTheFirstLines) {
  struct Case {
    const char* program;
    const char* number;
  } cases[] = {
      {"%\nO1234 (PART)\nG0 X0\n%\n", "1234"},
      {"\r\n%\r\n:0012\r\nN10 G0\r\n", "0012"},
      {"(FROM MILL)\nO77\n", "77"},
      {"%\nN10 G0 X0\nO1234\n", ""},  // a block before any number
      {"G1 X1\n", ""},
      {"O\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramNumber(c.program), c.number) << c.program;
  // Each placeholder is replaced by its argument, and IncompleteName puts the reason and stamp
  // before the extension: "O1234.nc" with "aborted" becomes "O1234.aborted-20261213-094501.nc".
  EXPECT_EQ(FillPattern("O{number}.nc", "1234", "mill", "x"), "O1234.nc");
  EXPECT_EQ(FillPattern("{machine}-{stamp}.nc", "", "mill", "20261213-094501"), "mill-20261213-094501.nc");
  EXPECT_EQ(IncompleteName("O1234.nc", "aborted", "20261213-094501"), "O1234.aborted-20261213-094501.nc");
}

// StoreProgram consumes the temporary file: a first store leaves no backup, identical bytes report
// unchanged and still remove the temporary file, and changed bytes move the old copy to a backup
// path.
TEST(Naming, StoreKeepsTheOldCopyAndSaysWhenNothingChanged) {
  vxtest::TempDir dir;
  // Rewrites ".incoming" before each store, because every call takes the file away.
  auto temp = [&](const std::string& bytes) {
    dir.Write(".incoming", bytes);
    return dir.File(".incoming");
  };
  StoreResult first = StoreProgram(temp("O1\nG0\n"), dir.path(), "O1.nc", 0);
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.backup, "");
  EXPECT_EQ(dir.Read("O1.nc"), "O1\nG0\n");

  StoreResult same = StoreProgram(temp("O1\nG0\n"), dir.path(), "O1.nc", 0);
  EXPECT_TRUE(same.unchanged);
  EXPECT_FALSE(fs::exists(dir.File(".incoming")));

  StoreResult changed = StoreProgram(temp("O1\nG1\n"), dir.path(), "O1.nc", 0);
  ASSERT_FALSE(changed.backup.empty());
  EXPECT_EQ(dir.Read("O1.nc"), "O1\nG1\n");
  EXPECT_EQ(ReadPath(changed.backup), "O1\nG0\n");
  // Two replacements within one second keep both earlier copies.
  StoreResult again = StoreProgram(temp("O1\nG2\n"), dir.path(), "O1.nc", 0);
  // The backup names must differ even when both replacements fall in the same second, or the
  // second backup would overwrite the G0/G1 copy.
  EXPECT_NE(again.backup, changed.backup);
  EXPECT_EQ(ReadPath(again.backup), "O1\nG1\n");
  // keep = 1: only the newest backup stays.
  StoreProgram(temp("O1\nG3\n"), dir.path(), "O1.nc", 1);
  // Counts entries whose names begin with "O1.2", which the backups share and which neither O1.nc
  // nor .incoming matches; with keep = 1 only one may remain.
  int backups = 0;
  for (auto& e : fs::directory_iterator(dir.path()))
    backups += e.path().filename().string().rfind("O1.2", 0) == 0;
  EXPECT_EQ(backups, 1);
}

// With the default form, O9999, O09999 and :9999 mark a request; keys match in any case, the block
// is upper-cased, DIRLIST sets listing, a request without PRG is an error, and another program
// number is not a request at all.
TEST(Request, ParsesTheFormsAndRefusesWhatItCannotAnswer) {
  RequestForm form;
  struct Case {
    const char* program;
    bool isRequest, listing;
    const char* name;
    const char* block;
    bool error;
  } cases[] = {
      {"%\nO9999\n(PRG=1234)\nM30\n%\n", true, false, "1234", "", false},
      {"%\nO09999 (prg=part-7.nc bl=n1200)\n%\n", true, false, "part-7.nc", "N1200", false},
      {":9999\n(PRG=DIRLIST)\n", true, true, "DIRLIST", "", false},
      {"%\nO9999\n(HELLO)\n%\n", true, false, "", "", true},
      {"%\nO9999\n(PRG=12 BL=X5)\n%\n", true, false, "12", "X5", true},
      {"%\nO1234\n(PRG=1)\n%\n", false, false, "", "", false},
  };
  for (const Case& c : cases) {
    Request r = ParseRequest(c.program, form);
    EXPECT_EQ(r.isRequest, c.isRequest) << c.program;
    EXPECT_EQ(r.listing, c.listing) << c.program;
    EXPECT_EQ(r.program, c.name) << c.program;
    EXPECT_EQ(r.block, c.block) << c.program;
    EXPECT_EQ(!r.error.empty(), c.error) << c.program << r.error;
  }
  // A changed form swaps both the request number and the key, so only "GET=" is read for O8000.
  form.program = "O8000";
  form.programKey = "GET";
  EXPECT_EQ(ParseRequest("O8000\n(GET=5)\n", form).program, "5");
}

// Names resolve inside the folder only: a number finds "O1234.nc" or "77.nc", names match in any
// case, and a link to a file in the folder is followed. A link leaving it, a path with ".." or
// "/", a folder, a space or an empty name are refused. An unknown number finds nothing without
// being refused.
TEST(Request, ResolvesOnlyPlainFilesInsideTheFolder) {
  vxtest::TempDir dir;
  fs::create_directory(dir.File("progs"));
  std::string progs = dir.File("progs");
  vxtest::WriteFile(progs + "/O1234.nc", "O1234\n");
  vxtest::WriteFile(progs + "/77.nc", "O77\n");
  vxtest::WriteFile(progs + "/part.nc", "P\n");
  vxtest::WriteFile(dir.File("secret.nc"), "S\n");
  fs::create_symlink(dir.File("secret.nc"), progs + "/out.nc");
  fs::create_symlink(progs + "/part.nc", progs + "/alias.nc");
  fs::create_directory(progs + "/sub");
  struct Case {
    const char* name;
    const char* file;  // what it resolves to; empty: nothing
    bool refused;
  } cases[] = {
      {"1234", "O1234.nc", false},
      {"77", "77.nc", false},
      {"part.nc", "part.nc", false},
      {"PART.NC", "part.nc", false},
      {"alias.nc", "part.nc", false},
      {"5", "", false},
      {"../secret.nc", "", true},
      {"/etc/passwd", "", true},
      {"out.nc", "", true},
      {"sub", "", true},
      {"a b", "", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    Resolved r = ResolveProgram(progs, c.name);
    // Only the file name is compared, since the resolved path may be spelled through the link's
    // target.
    EXPECT_EQ(r.path.empty() ? "" : fs::path(r.path).filename().string(), c.file) << c.name;
    EXPECT_EQ(r.refused, c.refused) << c.name << ": " << r.why;
  }
  // Each entry lists the upper-cased name with its size in bytes ("O1234\n" is 6), and the
  // subfolder is left out.
  std::string list = Listing(progs, "mill-3");
  EXPECT_NE(list.find("(O1234.NC 6)"), std::string::npos) << list;
  EXPECT_EQ(list.find("SUB"), std::string::npos) << list;
}

// The lines before the first numbered block (% and the O line) are kept, then everything from the
// named block on, so N10 is dropped; the block number must match whole, so N12 does not match
// N1200.
TEST(Request, BlockStartKeepsTheHeader) {
  std::string program = "%\nO1234 (PART)\nN10 G0 X0\nN1200 G1 X1\nN1210 M30\n%\n";
  std::string out;
  ASSERT_TRUE(FromBlock(program, "N1200", &out));
  EXPECT_EQ(out, "%\nO1234 (PART)\nN1200 G1 X1\nN1210 M30\n%\n");
  EXPECT_FALSE(FromBlock(program, "N12", &out));  // N12 is not N1200
}

TEST(Config, ErrorsNameFileLineAndKey) {
  vxtest::TempDir dir;
  fs::create_directory(dir.File("p"));
  std::string good = "[[machine]]\nname = \"m1\"\nport = \"/dev/null\"\nprofile = \"" VX_SOURCE_DIR
                     "/profiles/fanuc-iso.toml\"\n"
                     "programs = \"p\"\nreceived = \"in\"\n";
  ServiceConfig c = ParseConfig(good + "baud = 4800\nrequest_delay = 1.5\n", dir.File("shop.toml"));
  ASSERT_EQ(c.machines.size(), 1u);
  EXPECT_EQ(c.machines[0].requestDelayS, 1.5);
  // Parsing creates the received folder when it is missing.
  EXPECT_TRUE(fs::is_directory(dir.File("in")));
  // A rate past the record's 16 bits and the XOFF tolerance travel beside the record.
  ServiceConfig fast = ParseConfig(good + "baud = 115200\nxoff_tolerance = 8\n", dir.File("shop.toml"));
  EXPECT_EQ(fast.machines[0].lineRate, 115200u);
  EXPECT_EQ(fast.machines[0].xoffTolerance, 8);
  // A rate that fits the record leaves lineRate at 0.
  EXPECT_EQ(c.machines[0].lineRate, 0u);
  struct Case {
    std::string text;
    const char* says;
  } cases[] = {
      {good + "baud = 12345\n", "shop.toml:7: machine 'm1': baud:"},
      {good + "xoff_tolerance = 2\n", "shop.toml:7: machine 'm1': xoff_tolerance:"},
      {good + "colour = 3\n", "shop.toml:7: machine 'm1': colour: not a machine key"},
      {good + "request_delay = -1\n", "shop.toml:7: machine 'm1': request_delay: must be a number"},
      {good + good, "shop.toml:8: name: 'm1' is used twice"},
      {"[[machine]]\nname = \"m 1\"\n", "shop.toml:2: machine 'm 1': name:"},
      {"[[machine]]\nname = \"m1\"\nport = \"/dev/null\"\nprograms = \"nowhere\"\nreceived = \"in\"\n",
       "shop.toml:4: machine 'm1': programs:"},
      {"[[machine]]\nname = \"m1\"\nprograms = \"p\"\n", "shop.toml:1: machine 'm1': port: missing"},
      {"[[machine]]\nname = \"m1\"\nport = \"/dev/null\"\nprograms = \"p\"\nreceived = \"p/\"\n",
       "shop.toml:5: machine 'm1': received: must be another folder"},
      {"state_dir = 3\n", "shop.toml:1: state_dir: must be a string"},
      {"speed = 3\n", "shop.toml:1: speed: unknown key"},
      {"[[machine]\n", "shop.toml:1:"},
      {"", "no [[machine]]"},
  };
  // Each text must throw ConfigError, and the message only has to contain the expected file, line
  // and key prefix.
  for (const Case& k : cases) {
    try {
      ParseConfig(k.text, dir.File("shop.toml"));
      ADD_FAILURE() << "accepted: " << k.text;
    } catch (const ConfigError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(k.says), std::string::npos) << msg;
    }
  }
}

TEST(Sha256, KnownDigests) {
  // The empty string and "abc" are standard SHA-256 digests; the 56-byte text needs a second block
  // for padding, and a million "a"s runs many blocks.
  EXPECT_EQ(Sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Across the 55/56/64-byte padding edges and a multi-block message.
  EXPECT_EQ(Sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Of(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(TransferLog, RowsGoInAndComeOutFiltered) {
  vxtest::TempDir dir;
  // The state folder does not exist yet, so opening the log has to create it.
  TransferLog log(dir.File("state/t.db"));
  LogRow a;
  // The comma operator sets all fields in one statement; b copies a, so it keeps a's end time and
  // byte count.
  a.machine = "m1", a.direction = "receive", a.file = "O1.nc", a.bytes = 3, a.result = "ok";
  a.started = a.ended = "2026-12-13T09:00:00Z";
  LogRow b = a;
  b.machine = "m2", b.result = "failed", b.reason = "line error: \"parity\"";
  b.started = "2026-12-13T10:00:00Z";
  ASSERT_TRUE(log.Add(a));
  ASSERT_TRUE(log.Add(b));
  std::vector<LogRow> rows;
  std::string why;
  ASSERT_TRUE(ReadLog(dir.File("state/t.db"), {}, &rows, &why)) << why;
  EXPECT_EQ(rows.size(), 2u);
  rows.clear();
  // Only b is both failed and started after 09:30, so a single row comes back.
  LogFilter failedSince;
  failedSince.since = "2026-12-13T09:30:00Z";
  failedSince.failed = true;
  ASSERT_TRUE(ReadLog(dir.File("state/t.db"), failedSince, &rows, &why));
  ASSERT_EQ(rows.size(), 1u);
  // JSON escapes the inner quotes with backslashes, while CSV quotes the field and doubles each
  // inner quote.
  EXPECT_EQ(RowJson(rows[0]).find("\"reason\":\"line error: \\\"parity\\\"\"") != std::string::npos, true)
      << RowJson(rows[0]);
  std::string csv = RowCsv(rows[0]);
  EXPECT_EQ(csv.substr(csv.rfind(',')), ",\"line error: \"\"parity\"\"\"") << csv;
  // "2h" counts 7200 seconds back from the given time, here giving the epoch; an unreadable span
  // gives "".
  EXPECT_EQ(SinceText("2h", 7200), "1970-01-01T00:00:00Z");
  EXPECT_EQ(SinceText("yesterday", 0), "");
}

}  // namespace
}  // namespace serve
