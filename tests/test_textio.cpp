/*
 * Checks text input on three levels: loading raw bytes, a lenient matrix read that leaves zeros
 * where numbers are missing, and a strict parse that throws an InputError naming the faulty line.
 * Inputs are small tables of cases, written to a temporary file or passed as strings, and results
 * are compared exactly, message wording included. Strict parsing and the node number check are
 * repeated over several part counts, since neither the values nor the reported fault may depend on
 * where the input is split.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "input_errors.h"
#include "read_data.h"
#include "run_helpers.h"

namespace {

// A file in a temporary folder of its own, removed with it.
class TempFile {
 public:
  // The folder must exist before the path inside it is built and written; the member order below
  // provides for that.
  TempFile(const std::string& name, const std::string& contents) : path_((dir_ / name).string()) {
    write_text(path_, contents);
  }
  const std::string& path() const { return path_; }

 private:
  // Must stay declared before path_: members are initialised in declaration order, and path_ is
  // computed from dir_.
  TempDir dir_;
  std::string path_;
};

// Numbers of parts to cut texts into: one, a few, and more than most texts have lines.
const int kPartCounts[] = {1, 2, 3, 7, 64};

// Lets a case list its numbers row by row although MatrixXd stores columns. The map only views v,
// but the conversion to the return type copies the numbers out before v goes away. v must hold at
// least rows * cols values.
Eigen::MatrixXd rows_of(int rows, int cols, std::vector<double> v) {
  return Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      v.data(), rows, cols);
}

// A line end closes a line and does not open another, so "1 2\n3 4\n" and "1 2\n3 4" both count 2.
// A blank line counts, which makes "\n" one line, while empty text has none.
TEST(NumberLines, CountsLinesAndReportsThem) {
  struct Case {
    const char* text;
    int lines;
  };
  const Case cases[] = {
      {"1 2\n3 4\n", 2}, {"1 2\n3 4", 2},       {"1 2\n3 4\n\n", 3}, {"1\n2\n3\n\n", 4},
      {"", 0},           {"1 2\r\n3 4\r\n", 2}, {"\n", 1},           {"x", 1},
  };
  for (const Case& c : cases) {
    TempFile f("lines.dat", c.text);
    ::testing::internal::CaptureStdout();
    // The first argument is the file opened, the second only the name shown in the message.
    const int n = numberlines(f.path(), "lines.dat");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "lines.dat have " + std::to_string(c.lines) + " lines\n")
        << "text: " << ::testing::PrintToString(std::string(c.text));
    EXPECT_EQ(n, c.lines);
  }
  ::testing::internal::CaptureStdout();
  // A file that cannot be opened is not an error here: it counts 0 lines and still prints its
  // message.
  EXPECT_EQ(numberlines(::testing::TempDir() + "textio_no_such_file.dat", "gone.dat"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "gone.dat have 0 lines\n");
}

TEST(ReadFile, ReadsAllBytesAndKeepsErrnoOnFailure) {
  // The NUL at index 5 would cut the text short if any step treated it as a C string, and the
  // length makes a partial read visible.
  std::string big(100000, 'a');
  big[5] = '\0';
  big.back() = '\n';
  TempFile f("bytes.dat", big);
  // Starting from old contents shows that the call replaces the string and does not append to it.
  std::string bytes = "stale";
  ASSERT_EQ(read_file(f.path(), bytes), FileRead::ok);
  EXPECT_EQ(bytes, big);

  // Cleared first so that the ENOENT seen below can only stem from this call.
  errno = 0;
  bytes = "stale";
  EXPECT_EQ(read_file(::testing::TempDir() + "textio_no_such_file.dat", bytes), FileRead::failed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(bytes, "");
}

// Only a regular file is read, and only as far as its size when opened: a named pipe without
// a writer would block the open, a device would be read without end, and a file whose
// contents outgrow its size (as procfs files always do) would be read past it.
TEST(ReadFile, RefusesAnythingButARegularFileAndStopsAtItsSize) {
  // The process id keeps test processes that run at the same time from colliding in the shared
  // temporary folder.
  const std::string base = ::testing::TempDir() + "textio_" + std::to_string(::getpid());
  const std::string fifo = base + "_fifo.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path, kind;
  } cases[] = {{::testing::TempDir(), "a folder"},
               {fifo, "a named pipe"},
               {"/dev/zero", "a character device"},
               {"/dev/urandom", "a character device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The link name is reused by every case, so it has to be removed at the end of each pass or
    // the next symlink would fail. Going through the link shows that the kind of its target
    // decides, not the link itself.
    const std::string link = base + "_link.dat";
    ASSERT_EQ(::symlink(c.path.c_str(), link.c_str()), 0);
    for (const std::string& path : {c.path, link}) {
      std::string bytes = "stale", kind;
      EXPECT_EQ(read_file(path, bytes, &kind), FileRead::not_regular);
      EXPECT_EQ(kind, c.kind);
      EXPECT_EQ(bytes, "");
    }
    std::remove(link.c_str());
  }
  std::remove(fifo.c_str());

  struct stat st;
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);  // and yet it holds lines
  std::string bytes = "stale";
  // With a size of 0 the read succeeds and yields no bytes, and the old contents are still
  // cleared.
  EXPECT_EQ(read_file("/proc/self/status", bytes), FileRead::ok);
  EXPECT_EQ(bytes, "");
}

// A run's input file: its bytes, or the line that stops the run with the open's errno.
TEST(ReadInputFile, ThrowsTheLineAndTheStatusOfTheRun) {
  TempFile f("in.dat", "1 2\n");
  EXPECT_EQ(read_input_file(f.path(), "in.dat"), "1 2\n");
  // Caught by hand because both the message and the exit status are compared. A failed open
  // carries its errno as the status, and its message ends in a line end.
  try {
    read_input_file(::testing::TempDir() + "textio_no_such_file.dat", "gone.dat");
    ADD_FAILURE() << "no InputError";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Error(" + std::to_string(ENOENT) + ") opening gone.dat\n");
    EXPECT_EQ(error.exit_status(), ENOENT);
  }
  // A folder is refused for its kind, not for a failed open, so the status is 1 and the message
  // has no errno and no line end.
  try {
    read_input_file(::testing::TempDir(), "dir.dat");
    ADD_FAILURE() << "no InputError";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()), "Error: dir.dat: not a regular file (a folder)");
    EXPECT_EQ(error.exit_status(), 1);
  }
}

// The lenient read treats the text as one stream of numbers in which line ends are mere
// whitespace. "1 2 3\n4 5 6" read as 2 x 2 gives rows 1 2 and 3 4, and the 5 and 6 are left over.
// "12abc 5" yields 12, then stops at the letters, so the other entries stay 0.
TEST(ReadData, TakesNumbersInRowOrderAcrossLineEnds) {
  struct Case {
    const char* text;
    int rows, cols;
    std::vector<double> expected;  // row by row
  };
  const Case cases[] = {
      {"1 2\n", 0, 2, {}},
      {"1 2 3 4", 2, 2, {1, 2, 3, 4}},
      {"1 2 3\n4 5 6", 2, 2, {1, 2, 3, 4}},
      {"1.5 -2\r\n3e-2 4\r\n", 2, 2, {1.5, -2, 0.03, 4}},
      {"1 2\n3", 2, 2, {1, 2, 3, 0}},      // short file
      {"1 2\nx 4\n", 2, 2, {1, 2, 0, 0}},  // a bad token stops the read
      {"12abc 5\n", 1, 3, {12, 0, 0}},
  };
  for (const Case& c : cases) {
    TempFile f("data.dat", c.text);
    const Eigen::MatrixXd M = read_data(f.path(), c.rows, c.cols);
    // Sizes are asserted first because Eigen's == requires equal dimensions and does not simply
    // return false when they differ.
    ASSERT_EQ(M.rows(), c.rows);
    ASSERT_EQ(M.cols(), c.cols);
    EXPECT_EQ(M, rows_of(c.rows, c.cols, c.expected))
        << "text: " << ::testing::PrintToString(std::string(c.text));
  }
}

// A missing file does not throw: the caller gets a zero matrix of the requested size and one line
// on stdout.
TEST(ReadData, MissingFileGivesZerosAndAMessage) {
  ::testing::internal::CaptureStdout();
  const Eigen::MatrixXd M = read_data(::testing::TempDir() + "textio_no_such_file.dat", 3, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Can't open matrix file\n");
  EXPECT_EQ(M, Eigen::MatrixXd::Zero(3, 2));
}

// Forms the strict parser must take: tabs and CRLF, a leading plus, a dot without digits on one
// side, leading zeros, and values too small for a double, which become 0. Empty text is valid when
// 0 rows are asked for.
TEST(ParseMatrix, AcceptsWellFormedText) {
  struct Case {
    std::string text;
    int rows, cols;
    std::vector<double> expected;  // row by row
  };
  const Case cases[] = {
      {"1 2\n3 4\n", 2, 2, {1, 2, 3, 4}},
      {"1 2\n3 4", 2, 2, {1, 2, 3, 4}},
      {"\t1\t 2 \r\n3 4\r\n", 2, 2, {1, 2, 3, 4}},
      {"+1.0 -2.5e+1 .5 5. 1E2\n", 1, 5, {1, -25, 0.5, 5, 100}},
      {"1.23456789012345e-01 -9.87654321098765e+02\n",
       1,
       2,
       {1.23456789012345e-01, -9.87654321098765e+02}},
      {"1.7976931348623157e308 1e-320 1e-400\n", 1, 3, {1.7976931348623157e308, 1e-320, 0}},
      {"007 123456789012345 12345678901234567\n",
       1,
       3,
       {7, 123456789012345.0, 12345678901234567.0}},
      {"", 0, 3, {}},
  };
  for (const Case& c : cases)
    for (const int parts : kPartCounts) {
      // The larger part counts ask for more parts than these texts have lines, and that must not
      // change the result.
      const Eigen::MatrixXd data = parse_matrix(c.text, c.rows, c.cols, "m.dat", parts);
      EXPECT_EQ(data, rows_of(c.rows, c.cols, c.expected))
          << "text: " << ::testing::PrintToString(c.text) << ", parts: " << parts;
    }

  // -0 == 0 holds for doubles, so the comparison above could not notice a lost sign; -1e-400 must
  // underflow to a negative zero.
  const Eigen::MatrixXd neg = parse_matrix("-0 -1e-400\n", 1, 2, "m.dat");
  EXPECT_TRUE(std::signbit(neg(0, 0)));
  EXPECT_TRUE(std::signbit(neg(0, 1)));
}

TEST(ParseMatrix, ReportsTheFirstFaultWithItsLine) {
  struct Case {
    std::string text;
    int rows, cols;
    std::string error;
  };
  const std::string E = "Error: m.dat line ";
  const Case cases[] = {
      {"1 2\n3\n", 2, 2, E + "2: expected 2 numbers, found 1"},
      {"1 2\n3 4 5 6\n", 2, 2, E + "2: expected 2 numbers, found 4"},
      {"1\n2 3\n", 2, 1, E + "2: expected 1 number, found 2"},
      {"1 2\n\n3 4\n", 3, 2, E + "2: expected 2 numbers, found none (empty line)"},
      {"1 2\n3 4\n\n", 3, 2, E + "3: expected 2 numbers, found none (empty line)"},
      {"1 2\r\n\r\n", 2, 2, E + "2: expected 2 numbers, found none (empty line)"},
      {"1 2\n \t\n", 2, 2, E + "2: expected 2 numbers, found none (only whitespace)"},
      {"1 2\n", 2, 2, E + "2: expected 2 numbers, found none (end of text)"},
      {"1 2\n3 4\n", 1, 2, E + "2: more lines than the 1 expected"},
      {"1.2.3 4\n", 1, 2, E + "1: \"1.2.3\" is not a finite decimal number"},
      {"1 1e\n", 1, 2, E + "1: \"1e\" is not a finite decimal number"},
      {"12abc 1\n", 1, 2, E + "1: \"12abc\" is not a finite decimal number"},
      {"0x10 1\n", 1, 2, E + "1: \"0x10\" is not a finite decimal number"},
      {"inf 1\n", 1, 2, E + "1: \"inf\" is not a finite decimal number"},
      {"1 -nan\n", 1, 2, E + "1: \"-nan\" is not a finite decimal number"},
      {"+-1 1\n", 1, 2, E + "1: \"+-1\" is not a finite decimal number"},
      {"1 1,5\n", 1, 2, E + "1: \"1,5\" is not a finite decimal number"},
      {"1 1e400\n", 1, 2, E + "1: \"1e400\" is too large for a double"},
      {"-1.7976931348623159e308 1\n", 1, 2,
       E + "1: \"-1.7976931348623159e308\" is too large for a double"},
      {std::string("1 2\n3\0 4\n", 9), 2, 2, E + "2: \"3\\x00\" is not a finite decimal number"},
      {"1 " + std::string(100, '7') + "x\n", 1, 2,
       E + "1: \"" + std::string(32, '7') + "...\" is not a finite decimal number"},
      {"1 2\n3 x\ny 4 5\n", 3, 2, E + "2: \"x\" is not a finite decimal number"},
  };
  for (const Case& c : cases)
    for (const int parts : kPartCounts) {
      EXPECT_EQ(input_error_line([&] { parse_matrix(c.text, c.rows, c.cols, "m.dat", parts); }),
                c.error)
          << "text: " << ::testing::PrintToString(c.text) << ", parts: " << parts;
    }
}

// Parts end at line ends wherever the cut falls, so each fault is tried on every line of a
// text that several parts share, with a second fault after it that must not be the one
// reported.
TEST(ParseMatrix, AnyPartCountReportsTheLowestFaultyLine) {
  const int n = 60;
  std::vector<std::string> lines;
  Eigen::MatrixXd expected(n, 2);
  for (int i = 0; i < n; ++i) {
    // The added zeros leave the value at 0.25 but vary the line length, so that cuts fall at
    // different places within lines: i = 8 gives "8 00.25".
    lines.push_back(std::to_string(i) + " " + std::string(size_t(i % 7), '0') + "0.25\r\n");
    expected.row(i) << i, 0.25;
  }
  const auto join = [](const std::vector<std::string>& v) {
    std::string text;
    for (const std::string& line : v) text += line;
    return text;
  };
  const std::string clean = join(lines);
  const std::string E = "Error: m.dat line ";
  for (const int parts : kPartCounts) {
    const auto parse = [&](const std::string& text, int rows) {
      return input_error_line([&] { parse_matrix(text, rows, 2, "m.dat", parts); });
    };
    EXPECT_EQ(parse_matrix(clean, n, 2, "m.dat", parts), expected);
    EXPECT_EQ(parse(clean, n - 1), E + std::to_string(n) + ": more lines than the 59 expected");
    EXPECT_EQ(parse(clean, n + 1),
              E + std::to_string(n + 1) + ": expected 2 numbers, found none (end of text)");
    // Dropping the two bytes of the last CRLF leaves a valid final line; the empty string means
    // that nothing was thrown.
    EXPECT_EQ(parse(clean.substr(0, clean.size() - 2), n), "");
  }
  const struct {
    const char* line;
    const char* what;
  } faults[] = {
      {"7\n", "expected 2 numbers, found 1"},
      {"1 2 3\n", "expected 2 numbers, found 3"},
      {"\n", "expected 2 numbers, found none (empty line)"},
      {"x 1\n", "\"x\" is not a finite decimal number"},
      {"1 1e999\r\n", "\"1e999\" is too large for a double"},
  };
  for (const auto& fault : faults)
    for (int k = 0; k < n; ++k) {
      std::vector<std::string> broken = lines;
      broken[size_t(k)] = fault.line;
      if (k + 1 < n) broken[size_t(k + 1)] = "y\n";
      if (k + 5 < n) broken[size_t(k + 5)] = "\n";
      const std::string text = join(broken);
      for (const int parts : {1, 2, 3, 7})
        EXPECT_EQ(input_error_line([&] { parse_matrix(text, n, 2, "m.dat", parts); }),
                  E + std::to_string(k + 1) + ": " + fault.what)
            << "fault on line " << k + 1 << ", parts: " << parts;
    }
}

TEST(ParseMatrix, ShortTextWithHugeRowCountAllocatesNothing) {
  // Holding INT_MAX x 1000 doubles would take terabytes; the text cannot fill them.
  EXPECT_EQ(input_error_line([] { parse_matrix("1\n", INT_MAX, 1000, "m.dat"); }),
            "Error: m.dat line 1: expected 1000 numbers, found 1");
  // The number of lines matches the number of rows here, so the row count alone gives no reason to
  // refuse; the first empty line must.
  EXPECT_EQ(input_error_line([] { parse_matrix(std::string(1000000, '\n'), 1000000, 2, "m.dat"); }),
            "Error: m.dat line 1: expected 2 numbers, found none (empty line)");
}

TEST(CheckNodeNumbers, AcceptsOnlyWholeNumbersFromOneToNodeCount) {
  const auto check = [](const Eigen::MatrixXd& M, int rows, int n_nodes, int parts = 1) {
    return input_error_line([&] { check_node_numbers(M, rows, n_nodes, "e.dat", parts); });
  };
  // Both ends of the range, 1 and 4, are valid.
  EXPECT_EQ(check(rows_of(2, 2, {1, 4, 3, 2}), 2, 4), "");
  // Only the first `rows` rows are checked.
  EXPECT_EQ(check(rows_of(2, 2, {1, 4, 0, 2}), 1, 4), "");
  struct Case {
    double bad;
    const char* shown;
  };
  // 0 and 5 lie just outside the range. NaN compares false with everything, so a check that only
  // looks for values below 1 or above 4 would let it pass.
  const Case cases[] = {{0, "0"}, {5, "5"}, {2.5, "2.5"}, {-1, "-1"}, {NAN, "nan"}};
  for (const Case& c : cases)
    EXPECT_EQ(check(rows_of(2, 2, {1, 2, 3, c.bad}), 2, 4),
              std::string("Error: e.dat line 2: node number ") + c.shown +
                  " is not a whole number from 1 to 4");
  // In parts, the first bad row is still the one reported, wherever the parts split.
  for (const int parts : kPartCounts)
    for (int bad = 0; bad < 30; ++bad) {
      // The later rows have their bad values in earlier columns. Eigen stores by column, so a scan
      // in storage order would meet 31 or 2.5 before the 0 in the last column; the lowest row has
      // to win regardless.
      Eigen::MatrixXd M = Eigen::MatrixXd::Ones(30, 3);
      M(bad, 2) = 0;
      if (bad + 1 < 30) M(bad + 1, 1) = 31;
      if (bad + 9 < 30) M(bad + 9, 0) = 2.5;
      EXPECT_EQ(check(M, 30, 30, parts), "Error: e.dat line " + std::to_string(bad + 1) +
                                             ": node number 0 is not a whole number from 1 to 30")
          << "parts: " << parts;
    }
}

}  // namespace
