#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "read_data.h"
#include "run_helpers.h"

namespace {

// A file in a temporary folder of its own, removed with it.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& contents) : path_((dir_ / name).string()) {
    write_text(path_, contents);
  }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

Eigen::MatrixXd rows_of(int rows, int cols, std::vector<double> v) {
  return Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      v.data(), rows, cols);
}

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
    const int n = numberlines(f.path(), "lines.dat");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "lines.dat have " + std::to_string(c.lines) + " lines\n")
        << "text: " << ::testing::PrintToString(std::string(c.text));
    EXPECT_EQ(n, c.lines);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(numberlines(::testing::TempDir() + "textio_no_such_file.dat", "gone.dat"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "gone.dat have 0 lines\n");
}

TEST(ReadFile, ReadsAllBytesAndKeepsErrnoOnFailure) {
  std::string big(100000, 'a');
  big[5] = '\0';
  big.back() = '\n';
  TempFile f("bytes.dat", big);
  std::string bytes = "stale";
  ASSERT_TRUE(read_file(f.path(), bytes));
  EXPECT_EQ(bytes, big);

  errno = 0;
  EXPECT_FALSE(read_file(::testing::TempDir() + "textio_no_such_file.dat", bytes));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(read_file(::testing::TempDir(), bytes));  // a folder opens but cannot be read
  EXPECT_EQ(errno, EISDIR);
}

// A text, the shape asked for, and the numbers expected row by row.
struct MatrixCase {
  std::string text;
  int rows, cols;
  std::vector<double> expected;
};
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class ReadData : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(ReadData, TakesNumbersInRowOrderAcrossLineEnds) {
  const MatrixCase& c = GetParam();
  TempFile f("data.dat", c.text);
  const Eigen::MatrixXd M = read_data(f.path(), c.rows, c.cols);
  ASSERT_EQ(M.rows(), c.rows);
  ASSERT_EQ(M.cols(), c.cols);
  EXPECT_EQ(M, rows_of(c.rows, c.cols, c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadData,
    ::testing::Values(MatrixCase{"1 2\n", 0, 2, {}}, MatrixCase{"1 2 3 4", 2, 2, {1, 2, 3, 4}},
                      MatrixCase{"1 2 3\n4 5 6", 2, 2, {1, 2, 3, 4}},
                      MatrixCase{"1.5 -2\r\n3e-2 4\r\n", 2, 2, {1.5, -2, 0.03, 4}},
                      MatrixCase{"1 2\n3", 2, 2, {1, 2, 3, 0}},      // short file
                      MatrixCase{"1 2\nx 4\n", 2, 2, {1, 2, 0, 0}},  // a bad token stops the read
                      MatrixCase{"12abc 5\n", 1, 3, {12, 0, 0}}));

TEST(ReadData, MissingFileGivesZerosAndAMessage) {
  ::testing::internal::CaptureStdout();
  const Eigen::MatrixXd M = read_data(::testing::TempDir() + "textio_no_such_file.dat", 3, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Can't open matrix file\n");
  EXPECT_EQ(M, Eigen::MatrixXd::Zero(3, 2));
}

class WellFormedText : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(WellFormedText, IsAccepted) {
  const MatrixCase& c = GetParam();
  const MatrixRead r = parse_matrix(c.text, c.rows, c.cols, "m.dat");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.data, rows_of(c.rows, c.cols, c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    ParseMatrix, WellFormedText,
    ::testing::Values(
        MatrixCase{"1 2\n3 4\n", 2, 2, {1, 2, 3, 4}}, MatrixCase{"1 2\n3 4", 2, 2, {1, 2, 3, 4}},
        MatrixCase{"\t1\t 2 \r\n3 4\r\n", 2, 2, {1, 2, 3, 4}},
        MatrixCase{"+1.0 -2.5e+1 .5 5. 1E2\n", 1, 5, {1, -25, 0.5, 5, 100}},
        MatrixCase{"1.23456789012345e-01 -9.87654321098765e+02\n",
                   1,
                   2,
                   {1.23456789012345e-01, -9.87654321098765e+02}},
        MatrixCase{
            "1.7976931348623157e308 1e-320 1e-400\n", 1, 3, {1.7976931348623157e308, 1e-320, 0}},
        MatrixCase{"007 123456789012345 12345678901234567\n",
                   1,
                   3,
                   {7, 123456789012345.0, 12345678901234567.0}},
        MatrixCase{"", 0, 3, {}}));

TEST(ParseMatrix, KeepsTheSignOfZero) {
  const MatrixRead neg = parse_matrix("-0 -1e-400\n", 1, 2, "m.dat");
  ASSERT_TRUE(neg.ok()) << neg.error;
  EXPECT_TRUE(std::signbit(neg.data(0, 0)));
  EXPECT_TRUE(std::signbit(neg.data(0, 1)));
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
  for (const Case& c : cases) {
    const MatrixRead r = parse_matrix(c.text, c.rows, c.cols, "m.dat");
    EXPECT_EQ(r.error, c.error) << "text: " << ::testing::PrintToString(c.text);
    EXPECT_EQ(r.data.size(), 0);
  }
}

TEST(ParseMatrix, ShortTextWithHugeRowCountAllocatesNothing) {
  // Holding INT_MAX x 1000 doubles would take terabytes; the text cannot fill them.
  const MatrixRead r = parse_matrix("1\n", INT_MAX, 1000, "m.dat");
  EXPECT_EQ(r.error, "Error: m.dat line 1: expected 1000 numbers, found 1");
  const MatrixRead empty_lines = parse_matrix(std::string(1000000, '\n'), 1000000, 2, "m.dat");
  EXPECT_EQ(empty_lines.error, "Error: m.dat line 1: expected 2 numbers, found none (empty line)");
}

TEST(CheckNodeNumbers, AcceptsOnlyWholeNumbersFromOneToNodeCount) {
  EXPECT_EQ(check_node_numbers(rows_of(2, 2, {1, 4, 3, 2}), 2, 4, "e.dat"), "");
  // Only the first `rows` rows are checked.
  EXPECT_EQ(check_node_numbers(rows_of(2, 2, {1, 4, 0, 2}), 1, 4, "e.dat"), "");
  struct Case {
    double bad;
    const char* shown;
  };
  const Case cases[] = {{0, "0"}, {5, "5"}, {2.5, "2.5"}, {-1, "-1"}, {NAN, "nan"}};
  for (const Case& c : cases)
    EXPECT_EQ(check_node_numbers(rows_of(2, 2, {1, 2, 3, c.bad}), 2, 4, "e.dat"),
              std::string("Error: e.dat line 2: node number ") + c.shown +
                  " is not a whole number from 1 to 4");
}

}  // namespace
