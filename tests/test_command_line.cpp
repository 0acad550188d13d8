// The command line: what the parser makes of each accepted line and the refusal of each
// other one; then the real program run with options (the result and transcript of the
// classic run, from any folder), its refusals, and the summary on standard error, also on a
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "run_helpers.h"

namespace {

// Builds the argument list a real main would get: the program name goes in front as argument zero,
// and a null pointer closes the array without being counted. The name must be inserted before the
// c_str calls, because inserting moves the strings and would leave the pointers dangling. The
// pointers stay good only while args lives, so parse_command_line has to run before this returns.
CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "fem_diffusion");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

// One accepted line and the options expected from it. An empty kind stands for a line without
// --kind; the folder and result then still have to name their defaults, InputMesh and
// MyParaviewFile.vtk.
struct Accepted {
  std::string name;
  std::vector<std::string> args;
  CommandLine::Action action;
  std::string folder, result, kind;
};
// GoogleTest finds this function by the argument's type when it prints a parameter; without it the
// raw bytes of the struct would appear in the test listing.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class AcceptedLines : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedLines, GiveTheirOptions) {
  const CommandLine line = parse(GetParam().args);
  EXPECT_EQ(line.action, GetParam().action);
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.options.mesh_folder, GetParam().folder);
  EXPECT_EQ(line.options.result_file, GetParam().result);
  // The expected flag is worked out from the name, not stored in the row. A row that passed
  // --output with the default name itself would therefore need a field of its own.
  EXPECT_EQ(line.options.result_file_given, GetParam().result != "MyParaviewFile.vtk");
  EXPECT_EQ(line.options.kind, GetParam().kind);
}

using A = CommandLine::Action;
// The row "equals" holds two edge cases. A value joined by an equals sign may begin with dashes,
// so --input=--odd gives the folder --odd, although the same word after a space would be taken for
// an option. The split is at the first equals sign, so --output=a=b.vtk gives a=b.vtk. The names
// become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    All, AcceptedLines,
    ::testing::Values(
        Accepted{"none", {}, A::Run, "InputMesh", "MyParaviewFile.vtk", ""},
        Accepted{"all",
                 {"--input", "case/InputMesh", "--output", "out/u.vtk", "--kind", "tri_quad"},
                 A::Run,
                 "case/InputMesh",
                 "out/u.vtk",
                 "tri_quad"},
        Accepted{"equals",
                 {"--kind=tet_linear", "--input=--odd", "--output=a=b.vtk"},
                 A::Run,
                 "--odd",
                 "a=b.vtk",
                 "tet_linear"},
        Accepted{"help",
                 {"--kind", "quad_quad", "--help"},
                 A::Help,
                 "InputMesh",
                 "MyParaviewFile.vtk",
                 "quad_quad"},
        Accepted{"helpBeforeVersion",
                 {"--version", "--help"},
                 A::Help,
                 "InputMesh",
                 "MyParaviewFile.vtk",
                 ""},
        Accepted{"version", {"--version"}, A::Version, "InputMesh", "MyParaviewFile.vtk", ""}),
    [](const auto& info) { return info.param.name; });

// One refused line and the whole error text expected for it, compared character for character,
// without a line end.
struct Refused {
  std::string name;
  std::vector<std::string> args;
  std::string error;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedLines : public ::testing::TestWithParam<Refused> {};

// Checks the action and the message alone: what the options hold after a refusal is left open, so
// no caller may rely on it.
TEST_P(RefusedLines, SayWhatIsWrong) {
  const CommandLine line = parse(GetParam().args);
  EXPECT_EQ(line.action, CommandLine::Action::Refuse);
  EXPECT_EQ(line.error, GetParam().error);
}

// Written out by hand and not taken from the program, so that a kind added, dropped or moved in
// the message makes the tests fail. tet_quad is absent on purpose: the row kindNoMenuSelects
// expects it to be refused like a name that does not exist.
const std::string kKinds = "tri_linear, tri_quad, quad_linear, quad_quad, tet_linear";
// Options must be spelled in full, so --in is unknown and does not count as short for --input. A
// repeated option is caught across both spellings, as in "--input a --input=b". The clash with
// --problem is refused in either order: one row puts --problem first, the other puts it last.
INSTANTIATE_TEST_SUITE_P(
    All, RefusedLines,
    ::testing::Values(
        Refused{"unknownOption", {"--verbose"}, "Error: unknown option --verbose"},
        Refused{"shortOption", {"-h"}, "Error: unknown option -h"},
        Refused{"prefixOfAnOption", {"--in", "x"}, "Error: unknown option --in"},
        Refused{"valueOnAFlag", {"--help=yes"}, "Error: unknown option --help=yes"},
        Refused{"argument", {"InputMesh"}, "Error: unexpected argument \"InputMesh\""},
        Refused{"lastValueMissing",
                {"--kind", "tri_linear", "--output"},
                "Error: --output needs a value"},
        Refused{
            "valueIsAnOption", {"--input", "--kind", "tri_linear"}, "Error: --input needs a value"},
        Refused{"emptyValue", {"--input="}, "Error: --input needs a value"},
        Refused{"emptyArgument", {"--output", ""}, "Error: --output needs a value"},
        Refused{"unknownKind", {"--kind", "tri"}, "Error: unknown kind \"tri\" (" + kKinds + ")"},
        Refused{"kindNoMenuSelects",
                {"--kind=tet_quad"},
                "Error: unknown kind \"tet_quad\" (" + kKinds + ")"},
        Refused{"givenTwice", {"--input", "a", "--input=b"}, "Error: --input is given twice"},
        Refused{"problemWithInput",
                {"--problem", "p.toml", "--input", "InputMesh"},
                "Error: --input cannot go with --problem: the problem file names the mesh and its kind"},
        Refused{"problemWithKind",
                {"--kind=tri_linear", "--problem=p.toml"},
                "Error: --kind cannot go with --problem: the problem file names the mesh and its kind"},
        Refused{"problemTwice", {"--problem=a", "--problem=b"}, "Error: --problem is given twice"},
        // A refusal wins over --help: the user sees what was wrong.
        Refused{"refusalBeforeHelp", {"--help", "--kind"}, "Error: --kind needs a value"}),
    [](const auto& info) { return info.param.name; });

// The result file is the one setting here that may accompany a problem file, as --input and --kind
// are refused beside it. The last check fixes the empty string as the mark of a run without a
// problem file.
TEST(CommandLine, ProblemFileWithAResult) {
  const CommandLine line = parse({"--problem", "case/p.toml", "--output=u.vtk"});
  EXPECT_EQ(line.action, CommandLine::Action::Run);
  EXPECT_EQ(line.options.problem_file, "case/p.toml");
  EXPECT_EQ(line.options.result_file, "u.vtk");
  EXPECT_EQ(parse({}).options.problem_file, "");
}

// The answers are the dimension, the shape and the order, parted by spaces. In three dimensions no
// shape is asked for, so tet_linear needs just "3 1". A name outside the menu gives an empty
// string and not an error, which callers have to test for.
TEST(CommandLine, KindsGiveTheMenuAnswersThatSelectThem) {
  EXPECT_EQ(menu_answers("tri_linear"), "2 tri 1");
  EXPECT_EQ(menu_answers("tri_quad"), "2 tri 2");
  EXPECT_EQ(menu_answers("quad_linear"), "2 quad 1");
  EXPECT_EQ(menu_answers("quad_quad"), "2 quad 2");
  EXPECT_EQ(menu_answers("tet_linear"), "3 1");
  EXPECT_EQ(menu_answers("hex_linear"), "");
}

// The arguments are joined to the command as plain text and split by the shell, so a caller must
// quote a path that holds spaces. Only the program's own path is quoted here.
RunResult run_with(const fs::path& dir, const std::string& args, const std::string& input = "") {
  return run_in(dir, quoted(FEM_DIFFUSION_EXE) + " " + args, input);
}

// The names in a folder, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // directory_iterator yields entries in no set order, so comparing with a fixed list needs the
  // sort.
  std::sort(names.begin(), names.end());
  return names;
}

// One kind with the answers typed at the menu in the classic run and the arguments that make_mesh
// gets for its mesh.
struct KindCase {
  std::string kind, answers, mesh;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }

class EachKind : public ::testing::TestWithParam<KindCase> {};

// The same mesh solved by the classic run inside its case folder and by the options from the
// folder above: one result file, byte for byte, and one transcript but for the folder's name.
TEST_P(EachKind, OptionsFromAnywhereGiveTheClassicRun) {
  TempDir dir;
  fs::create_directories(dir / "case");
  fs::create_directories(dir / "out");
  make_mesh(dir / "case", GetParam().mesh);
  const RunResult classic = run_solver(dir / "case", GetParam().answers);
  // Standard input carries words that are no menu answers: if the program still asked its
  // questions when --kind is given, the run would fail or its transcript would differ.
  const RunResult options =
      run_with(dir.path(), "--input case/InputMesh --output out/u.vtk --kind " + GetParam().kind,
               "answers here are not read\n");
  // The solid kind stops after assembly with status 1 and no result, in both ways of running, so
  // the checks below split on this flag.
  const bool plane = GetParam().kind != "tet_linear";
  EXPECT_EQ(classic.status, plane ? 0 : 1);
  EXPECT_EQ(options.status, classic.status);
  std::string expected = without_timing(classic.output);
  const std::string folder_line = "\nInputMesh\n";
  // An assertion and not an expectation, because the replace below overwrites that many characters
  // whatever they are. Both transcripts must start with an empty line and the folder's name, and
  // this is the one place where they may differ.
  ASSERT_EQ(expected.compare(0, folder_line.size(), folder_line), 0);
  expected.replace(0, folder_line.size(), "\ncase/InputMesh\n");
  EXPECT_EQ(without_timing(options.output), expected);
  if (plane) {
    EXPECT_EQ(read_text(dir / "out/u.vtk"), read_text(dir / "case/MyParaviewFile.vtk"));
    EXPECT_NE(options.errors.find(", result in out/u.vtk\n"), std::string::npos) << options.errors;
  } else {
    EXPECT_NE(options.errors.find("three-dimensional runs stop there"), std::string::npos);
  }
  // Nothing beside the result, nothing in the working folder.
  EXPECT_EQ(listing(dir / "out"),
            plane ? std::vector<std::string>{"u.vtk"} : std::vector<std::string>{});
  // The program is started in the folder above the case, where a result written under the default
  // name would show up as a third entry.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"case", "out"}));
}

// The answers differ in layout on purpose: on one line, one per line, and without a final line
// end. The menu has to read them as words, whatever white space lies between.
INSTANTIATE_TEST_SUITE_P(All, EachKind,
                         ::testing::Values(KindCase{"tri_linear", "2 tri 1\n", "tri_linear 5 3"},
                                           KindCase{"tri_quad", "2\ntri\n2\n", "tri_quad 4 3"},
                                           KindCase{"quad_linear", "2 quad 1", "quad_linear 5 2"},
                                           KindCase{"quad_quad", "2 quad 2\n", "quad_quad 3 3"},
                                           KindCase{"tet_linear", "3 1\n", "tet_linear 2 2 2"}),
                         [](const auto& info) { return info.param.kind; });

// The arguments are one string for the shell; the error is the first line expected on standard
// error, to which the test adds the usage line.
struct ProgramRefusal {
  std::string name, args, error;
};
void PrintTo(const ProgramRefusal& c, std::ostream* os) { *os << c.name; }

class RefusedByTheProgram : public ::testing::TestWithParam<ProgramRefusal> {};

// A refused command line writes its error and the usage line, exits 2, and runs nothing.
TEST_P(RefusedByTheProgram, WithTheUsageLineAndStatus2) {
  TempDir dir;
  write_unit_square(dir.path());
  // A valid mesh and valid menu answers are at hand, so a program that complained but carried on
  // would solve the problem. It would then show in the status, in the transcript or as a new file
  // in the listing.
  const RunResult r = run_with(dir.path(), GetParam().args, "2 tri 1\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, GetParam().error + "\n" + kUsage + "\n");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"InputMesh"});
}

INSTANTIATE_TEST_SUITE_P(
    All, RefusedByTheProgram,
    ::testing::Values(
        ProgramRefusal{"unknownOption", "--quiet", "Error: unknown option --quiet"},
        ProgramRefusal{"missingValue", "--kind tri_linear --input", "Error: --input needs a value"},
        ProgramRefusal{"unknownKind", "--kind=quad",
                       "Error: unknown kind \"quad\" (tri_linear, tri_quad, quad_linear, "
                       "quad_quad, tet_linear)"},
        ProgramRefusal{"argument", "--kind tri_linear InputMesh",
                       "Error: unexpected argument \"InputMesh\""}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLineRun, HelpAndVersion) {
  // The folder stays empty, so both options must work without a mesh.
  TempDir dir;
  const RunResult help = run_with(dir.path(), "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output, help_text());
  // The first line of the help must be the very usage line that a refusal prints, so the two
  // cannot drift apart.
  EXPECT_EQ(help.output.substr(0, help.output.find('\n')), kUsage);
  EXPECT_EQ(help.errors, "");
  const RunResult version = run_with(dir.path(), "--version");
  EXPECT_EQ(version.status, 0);
  // Accepts two or three number groups, such as 1.2 or 1.2.3, then exactly one line end;
  // regex_match must cover the whole output.
  EXPECT_TRUE(std::regex_match(version.output, std::regex(R"(fem_diffusion \d+\.\d+(\.\d+)?\n)")))
      << version.output;
  EXPECT_EQ(version.errors, "");
}

// An output path and the reason expected in the message, which is either the system's text for the
// failed call or the program's own words for a pipe.
struct ResultRefusal {
  std::string name, output, reason;
};
void PrintTo(const ResultRefusal& c, std::ostream* os) { *os << c.name; }

class UnwritableResult : public ::testing::TestWithParam<ResultRefusal> {};

// A result file that cannot be written is refused before anything is read.
TEST_P(UnwritableResult, IsRefusedBeforeTheRun) {
  TempDir dir;
  write_unit_square(dir.path());
  fs::create_directory(dir / "folder");
  write_text(dir / "file", "a file, not a folder\n");
  // Opening a pipe for writing normally blocks until somebody reads from it, and nobody does here.
  // The program has to recognise the pipe before such an open, or this test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  const RunResult r = run_with(dir.path(), "--kind tri_linear --output " + GetParam().output);
  // This is all of standard output. Any transcript line ahead of the error would break the
  // equality, which is how the test knows that the refusal comes before the run.
  EXPECT_EQ(r.output, "Error: cannot write " + GetParam().output + ": " + GetParam().reason + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.errors, std::regex("stopped with exit status 1 after [0-9.e-]+ s: "
                                                    "no result written, the reason is on "
                                                    "standard output\n")))
      << r.errors;
  // Trying whether the place can be written must not leave a trial file behind.
  EXPECT_EQ(listing(dir / "folder"), std::vector<std::string>{});
  // The rename that puts a result in place would have made it a regular file.
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
}

// The folder is tried with and without a closing slash, because the two spellings can fail in
// different system calls; both have to give the same reason.
INSTANTIATE_TEST_SUITE_P(
    All, UnwritableResult,
    ::testing::Values(ResultRefusal{"missingFolder", "missing/u.vtk", "No such file or directory"},
                      ResultRefusal{"folderItself", "folder", "Is a directory"},
                      ResultRefusal{"folderWithSlash", "folder/", "Is a directory"},
                      ResultRefusal{"underAFile", "file/u.vtk", "Not a directory"},
                      ResultRefusal{"namedPipe", "pipe", "not a regular file (a named pipe)"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLineRun, AFailedRunLeavesTheEarlierResultAsItWas) {
  TempDir dir;
  write_text(dir / "out/u.vtk", "an earlier result\n");
  // The folder "none" does not exist while the output path is good, so the run gets past the check
  // of the result file and fails only on reading the mesh.
  const RunResult r = run_with(dir.path(), "--input none --output out/u.vtk --kind tri_linear");
  EXPECT_EQ(r.output, "Error(2) opening :-(none\n\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_text(dir / "out/u.vtk"), "an earlier result\n");
  // A temporary file left beside the old result would appear here as a second name.
  EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{"u.vtk"});
}

// What a killed run left beside a result file is removed by the next run that writes it;
// files beside another result are not its to remove.
TEST(CommandLineRun, LeftoversOfKilledRunsAreLookedForBesideTheResult) {
  TempDir dir;
  write_unit_square(dir.path());
  // Gets the process number of a process that has surely ended. The waitpid matters: until it is
  // reaped, an ended child keeps its number and still looks alive to a check by number.
  const pid_t ended = fork();
  // Leaves by _exit so that the child does not flush the test program's copied output buffers or
  // run its exit handlers.
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  // A leftover carries the result's name, then .tmp. and the number of the process that wrote it.
  // The same suffix is put beside two results, and only the one beside out/u.vtk, which this run
  // writes, may vanish.
  const std::string suffix = ".tmp." + std::to_string(ended);
  write_text(dir / "out" / ("u.vtk" + suffix), "partial");
  write_text(dir / ("MyParaviewFile.vtk" + suffix), "partial");
  const RunResult r = run_with(dir.path(), "--output out/u.vtk --kind tri_linear");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{"u.vtk"});
  EXPECT_TRUE(fs::exists(dir / ("MyParaviewFile.vtk" + suffix)));
}

// The numbers of a summary line, in order.
std::vector<double> numbers_in(const std::string& line) {
  // Takes an optional minus, digits, a fraction and an exponent whose sign is written out, as in
  // 1.5e-16. "u from 0 to 1" gives 0 and 1. Digits inside words count as well, so callers pick
  // numbers by position, often the last one.
  static const std::regex number(R"(-?\d+(\.\d+)?(e[-+]\d+)?)");
  std::vector<double> values;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), number);
       it != std::sregex_iterator(); ++it)
    values.push_back(std::stod(it->str()));
  return values;
}

// A final line end adds no empty line: "a\nb\n" gives two lines, so a summary of five ended lines
// has size 5.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Summary, OfAClassicRunOnTheDensePath) {
  TempDir dir;
  write_unit_square(dir.path());
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> lines = lines_of(r.errors);
  // Asserted before the lines are indexed, since a shorter summary would be read past its end. The
  // whole text is shown on failure.
  ASSERT_EQ(lines.size(), 5u) << r.errors;
  EXPECT_EQ(lines[0], "tri_linear mesh: 4 nodes, 2 elements, 2 free unknowns");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("dense path, column-pivoting QR: relative "
                                                    "residual [0-9.e-]+")))
      << lines[1];
  // The residual is the last number on its line, so it is found whatever numbers come before it.
  EXPECT_LT(numbers_in(lines[1]).back(), 1e-14);
  EXPECT_EQ(lines[2], "u from 0 to 1");
  // u = x: the unit flux enters at x = 0 and leaves at x = 1, none through the Dirichlet nodes.
  const std::vector<double> fluxes = numbers_in(lines[3]);
  ASSERT_EQ(fluxes.size(), 4u) << lines[3];
  // Flux into the body counts as negative and flux out of it as positive. These two are compared
  // exactly, the remaining ones only with a rounding bound.
  EXPECT_EQ(fluxes[0], -1.0);
  EXPECT_EQ(fluxes[1], 1.0);
  EXPECT_LT(std::abs(fluxes[2]), 1e-14);
  EXPECT_LT(std::abs(fluxes[3]), 1e-14);
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("wall time [0-9.e-]+ s, result in "
                                                    "MyParaviewFile.vtk")))
      << lines[4];
}

TEST(Summary, OfASparseRunAgreesWithItsResult) {
  TempDir dir;
  // A grid of 40 by 30 quads has 41 * 31 = 1271 nodes and 1200 elements. The summary names 1250
  // free unknowns, so 21 nodes are held by the Dirichlet list.
  make_mesh(dir.path(), "quad_linear 40 30 --dirichlet bottom-half");
  const RunResult r = run_with(dir.path(), "--kind quad_linear");
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> lines = lines_of(r.errors);
  ASSERT_EQ(lines.size(), 5u) << r.errors;
  EXPECT_EQ(lines[0], "quad_linear mesh: 1271 nodes, 1200 elements, 1250 free unknowns");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("sparse path, conjugate gradients with "
                                                    "BoomerAMG: \\d+ iterations, relative "
                                                    "residual [0-9.e-]+")))
      << lines[1];
  // The line names the iteration count first and the residual last, hence back(). The bound is far
  // wider than the 1e-14 of the dense path, since an iterative solve stops at a tolerance and not
  // at rounding level.
  EXPECT_LT(numbers_in(lines[1]).back(), 1e-9);
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  const std::vector<double> range = numbers_in(lines[2]);
  ASSERT_EQ(range.size(), 2u);
  const double u_max = *std::max_element(u.begin(), u.end());
  // The summary's range is held against the values in the result file. The tolerance grows with
  // the largest value, which has to be positive for the bound to mean anything.
  EXPECT_NEAR(range[0], *std::min_element(u.begin(), u.end()), 1e-8 * u_max);
  EXPECT_NEAR(range[1], u_max, 1e-8 * u_max);
  // Inlet and outlet are the sides x = 0 and x = 2 of height 1; they balance, so what the
  // Dirichlet nodes carry is only what the solve left.
  const std::vector<double> fluxes = numbers_in(lines[3]);
  ASSERT_EQ(fluxes.size(), 4u) << lines[3];
  EXPECT_NEAR(fluxes[0], -1.0, 1e-6);
  EXPECT_NEAR(fluxes[1], 1.0, 1e-6);
  EXPECT_LT(std::abs(fluxes[3]), 1e-8);
}

TEST(Summary, OfRunsThatStop) {
  TempDir dir;
  const RunResult missing = run_solver(dir.path(), "2 tri 1\n");
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(std::regex_match(missing.errors,
                               std::regex("stopped with exit status 2 after [0-9.e-]+ s: no result "
                                          "written, the reason is on standard output\n")))
      << missing.errors;
  // The folder now exists but is empty, and the order 3 is not on the menu. The status is 1 and no
  // longer 2, so the refused answer decides and not the missing mesh files.
  fs::create_directory(dir / "InputMesh");
  const RunResult refused = run_solver(dir.path(), "2 tri 3\n");
  EXPECT_EQ(refused.status, 1);
  // Position 0 means the text must begin with these words, so no mesh line may come before them.
  EXPECT_EQ(refused.errors.find("stopped with exit status 1 after "), 0u) << refused.errors;
  // A 3 by 2 by 1 grid has 4 * 3 * 2 = 24 nodes and six boxes; at six tetrahedra to a box that
  // makes the 36 elements in the summary.
  make_mesh(dir.path(), "tet_linear 3 2 1");
  const RunResult solid = run_solver(dir.path(), "3 1\n");
  EXPECT_EQ(solid.status, 1);
  EXPECT_TRUE(std::regex_match(solid.errors,
                               std::regex("tet_linear mesh: 24 nodes, 36 elements, assembled in "
                                          "[0-9.e-]+ s; three-dimensional runs stop there: no "
                                          "result written\n")))
      << solid.errors;
}

// Runs the program in `dir` with its standard error on a pseudo-terminal, and its standard
// output in dir/.stdout or on the same terminal (`shared`), on one core if `one_core`; returns
// what the terminal received.
std::string run_on_terminal(const fs::path& dir, const std::vector<std::string>& args, int& status,
                            bool one_core = false, bool shared = false) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  const pid_t pid = fork();
  if (pid == 0) {
    // Done in the child, so the test program keeps its own folder. It also makes the relative name
    // .stdout below land in dir. A failed step ends the child with 127, which the caller sees as
    // the status.
    if (chdir(dir.c_str()) != 0) _exit(127);
    cpu_set_t cores;
    // Takes the first core this process is allowed to use, because core 0 may be outside its set.
    // A successful query holds at least one core, so the search ends. The setting survives execv
    // and thus binds the program too.
    if (one_core && sched_getaffinity(0, sizeof cores, &cores) == 0) {
      int first = 0;
      while (!CPU_ISSET(first, &cores)) ++first;
      CPU_ZERO(&cores);
      CPU_SET(first, &cores);
      if (sched_setaffinity(0, sizeof cores, &cores) != 0) _exit(127);
    }
    const int in = open("/dev/null", O_RDONLY);
    // Opened and emptied even when the output goes to the terminal, so a caller must read an
    // earlier run's transcript before it starts another run in the same folder.
    const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(shared ? slave : out, 1);
    dup2(slave, 2);
    close(master);
    close(slave);
    std::vector<const char*> argv{FEM_DIFFUSION_EXE};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // execv asks for pointers to non-const characters but does not write through them, so the cast
    // is harmless. It returns only on failure, and the child then ends with 127.
    execv(FEM_DIFFUSION_EXE, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  // The parent has to give up its own copy of the slave, or the read loop would wait for ever
  // after the program has exited.
  close(slave);
  std::string text;
  char buffer[4096];
  ssize_t n;
  // Once the program has exited and the slave is closed, read fails with EIO.
  while ((n = read(master, buffer, sizeof buffer)) > 0) text.append(buffer, buffer + n);
  close(master);
  int raw = 0;
  // Waiting comes after reading: a terminal buffers little, and a program blocked on a full one
  // would never end if the parent waited first. A run ended by a signal is reported as -1.
  waitpid(pid, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}

TEST(OnATerminal, AShortRunShowsOnlyItsSummary) {
  TempDir dir;
  write_unit_square(dir.path());
  int status = -1;
  const std::string text = run_on_terminal(dir.path(), {"--kind", "tri_linear"}, status);
  EXPECT_EQ(status, 0);
  // The menu run in the same folder supplies the expected summary, since both solve the same mesh.
  // Equal texts, with the wall time masked on both sides, also prove that no progress line was
  // drawn.
  const RunResult piped = run_solver(dir.path(), "2 tri 1\n");
  // The terminal ends its lines with CR LF.
  std::string expected = std::regex_replace(piped.errors, std::regex("\n"), "\r\n");
  const std::regex wall_time("wall time [0-9.e-]+ s");
  EXPECT_EQ(std::regex_replace(text, wall_time, "wall time <t>"),
            std::regex_replace(expected, wall_time, "wall time <t>"));
}

// A terminal's text taken apart: the stretches of progress drawing ("\r<phase>... 1.2 s",
// each redrawn over the last, then erased as "\r<blanks>\r"), and the rest.
struct Drawing {
  std::string rest;                 // the text without the stretches
  std::vector<std::size_t> starts;  // where each stretch starts in the text
  int draws = 0;
  bool well_formed = true;  // every piece a phase line or an erasure, every stretch erased
};

// Walks the text once. For "\rsolve... 1.2 s\r   \rtri" it notes a stretch at 0, counts one draw
// up to the next CR, takes the blanks as the erasure, skips the closing CR and puts "tri" in rest.
// Every fault only clears well_formed, so the walk always reaches the end.
Drawing take_apart(const std::string& text) {
  static const std::regex draw(R"([^\r]+\.\.\. \d+\.\d s)");
  Drawing d;
  bool in_stretch = false, erased = true;
  std::size_t i = 0;
  while (i < text.size()) {
    // Line ends on a terminal are CR LF: any other CR is the progress line's.
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      if (!in_stretch) d.starts.push_back(i);
      in_stretch = true;
      std::size_t end = text.find('\r', i + 1);
      if (end == std::string::npos) end = text.size();
      const std::string piece = text.substr(i + 1, end - i - 1);
      // Blanks count as an erasure only if a CR closes them. Blanks cut off by the end of the text
      // go to the other branch, fail the pattern there and mark the text as badly formed.
      if (!piece.empty() && piece.find_first_not_of(' ') == std::string::npos &&
          end < text.size()) {
        erased = true;
        i = end + 1;  // the erasure's closing CR
      } else {
        d.well_formed &= std::regex_match(piece, draw);
        ++d.draws;
        erased = false;
        i = end;
      }
      continue;
    }
    // Ordinary text right after a draw that was not erased would have been written over the
    // progress line; the check at the end does the same for a text that stops there. With no
    // stretch at all erased stays true.
    if (in_stretch) d.well_formed &= erased;
    in_stretch = false;
    d.rest += text[i++];
  }
  d.well_formed &= erased;
  return d;
}

// A phase that lasts past a second shows its line: on one core the solve of a million nodes
// takes more than that. Once alone on standard error, once on the terminal of the transcript,
// which the line must leave as it was.
TEST(OnATerminal, ALongPhaseShowsItsProgressLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer a run of this mesh takes ten times as long; it runs "
                  "in the release build";
#endif
  TempDir dir;
  make_mesh(dir.path(), "tri_linear 1000 1000");
  int status = -1;
  // The 1000 by 1000 grid has 1001 * 1001 = 1002001 nodes. Binding the run to one core keeps the
  // solve from being spread out and becoming too short to draw.
  const std::string alone = run_on_terminal(dir.path(), {"--kind", "tri_linear"}, status, true);
  EXPECT_EQ(status, 0);
  const Drawing on_its_own = take_apart(alone);
  EXPECT_TRUE(on_its_own.well_formed) << alone;
  EXPECT_GT(on_its_own.draws, 0) << alone;
  EXPECT_EQ(on_its_own.rest.find("tri_linear mesh: 1002001 nodes"), 0u) << alone;
  // Has to be read now, as the second run empties .stdout when it starts. It is also the reference
  // that the shared terminal is compared with.
  const std::string transcript = read_text(dir / ".stdout");
  EXPECT_EQ(transcript.find('\r'), std::string::npos);

  const std::string shared =
      run_on_terminal(dir.path(), {"--kind", "tri_linear"}, status, true, true);
  EXPECT_EQ(status, 0);
  // Each stretch starts at the start of a line; without them the terminal holds the
  // transcript and then the summary.
  const Drawing among = take_apart(shared);
  EXPECT_TRUE(among.well_formed) << shared;
  EXPECT_GT(among.draws, 0) << shared;
  // A start at 0 is refused as well, because on the shared terminal some of the transcript must
  // come first. The message shows up to 40 characters before the stretch.
  for (const std::size_t at : among.starts)
    EXPECT_TRUE(at > 0 && shared[at - 1] == '\n') << shared.substr(at > 40 ? at - 40 : 0, 80);
  const std::string shown =
      without_timing(std::regex_replace(among.rest, std::regex("\r\n"), "\n"));
  const std::string expected = without_timing(transcript);
  EXPECT_EQ(shown.substr(0, expected.size()), expected);
  // Searching from the end of the transcript and demanding a hit at that very place leaves no room
  // for stray characters between the transcript and the summary.
  EXPECT_EQ(shown.find("tri_linear mesh: 1002001 nodes", expected.size()), expected.size());
}

}  // namespace
