#pragma once
// Text matrix files: one matrix row per line, numbers separated by blanks or tabs, no
// header. The row count of a file is its line count (an empty line counts, so does a last
// line without a newline); the column count is known to the caller.
//
//   Tri_Lin_Nodes.dat, 3 nodes in the plane      parse_matrix(text, 3, 2, "Tri_Lin_Nodes.dat")
//     0 0                                          ( 0    0 )
//     1 0.5                                        ( 1    0.5 )
//     -1.25 3.5e-2                                 (-1.25 0.035)
//
// The reader of a run: read_input_file, count_lines, parse_matrix, then check_node_numbers
// for the files that hold node numbers. Every fault is thrown as an InputError whose line
// names the file and the line.
#include <sys/types.h>

#include <Eigen/Dense>
#include <string>
#include <string_view>

enum class FileRead {
  ok,
  failed,       // the open or a read failed: errno tells why
  not_regular,  // a folder, a named pipe, a device: refused unread
};

// Reads a whole regular file into bytes, at most the size it had when it was opened, so that
// a file growing meanwhile is read as it was. Nothing else is read: no open may block (a
// named pipe without a writer) and no read may go on without end (/dev/zero). For
// not_regular, `kind` (if given) names what the path is, as in "a named pipe".
FileRead read_file(const std::string& path, std::string& bytes, std::string* kind = nullptr);

// What a path that is not a regular file is, for messages: "a folder", "a named pipe", ...
const char* file_kind(mode_t mode);

// read_file for a run's input file, named `label` in its error lines. Throws InputError
// "Error(<errno>) opening <label>" and an empty line, with the errno as exit status, when the
// file cannot be opened or read, and "Error: <label>: not a regular file (a named pipe)" for
// a folder, a named pipe, a device.
std::string read_input_file(const std::string& path, const std::string& label);

// The line count of a text: the number of rows of its matrix.
int count_lines(std::string_view text);

// Parses a text holding exactly `rows` lines of exactly `cols` finite decimal numbers each
// (CR LF line ends accepted) into a rows x cols matrix. Throws InputError, one line
// "Error: <label> line <k>: <what>" (`label` is the file name), for the first line that does
// not fit. The text is cut at line ends into at most `parts` pieces parsed on threads of their
// own; the outcome, error line included, is the same for any number of parts.
Eigen::MatrixXd parse_matrix(std::string_view text, int rows, int cols, const std::string& label,
                             int parts = 1);

// Checks that every entry of the first `rows` rows of M is a whole number from 1 to n_nodes.
// Throws InputError, one line "Error: <label> line <row+1>: ...", for the first row with an
// entry that is not. The rows are checked in up to `parts` parts on threads of their own.
void check_node_numbers(const Eigen::MatrixXd& M, int rows, int n_nodes, const std::string& label,
                        int parts = 1);

// ---- The older lenient interface, kept for its callers; a run does not use it. ----

// Reads rows x cols numbers in row order; line ends play no part and anything after the
// first rows * cols numbers is ignored. Entries not read (short file, a token that is not
// a number, a file that cannot be read) are 0. Prints "Can't open matrix file" if the
// file cannot be read as read_file reads it.
Eigen::MatrixXd read_data(const std::string& path, int rows, int cols);

// Counts the lines of a file as count_lines does (0 for a file that cannot be read),
// reports "<label> have <n> lines" on stdout and returns the count.
int numberlines(const std::string& path, const std::string& label);
