// The option parser: what each accepted command line runs with, and the refusal line of each
// one that is not accepted.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "fem_diffusion");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

struct Accepted {
  std::string name;
  std::vector<std::string> args;
  CommandLine::Action action;
  std::string folder, result, kind;
};
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class AcceptedLines : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedLines, GiveTheirOptions) {
  const CommandLine line = parse(GetParam().args);
  EXPECT_EQ(line.action, GetParam().action);
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.options.mesh_folder, GetParam().folder);
  EXPECT_EQ(line.options.result_file, GetParam().result);
  EXPECT_EQ(line.options.result_file_given, GetParam().result != "MyParaviewFile.vtk");
  EXPECT_EQ(line.options.kind, GetParam().kind);
}

using A = CommandLine::Action;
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

struct Refused {
  std::string name;
  std::vector<std::string> args;
  std::string error;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedLines : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedLines, SayWhatIsWrong) {
  const CommandLine line = parse(GetParam().args);
  EXPECT_EQ(line.action, CommandLine::Action::Refuse);
  EXPECT_EQ(line.error, GetParam().error);
}

const std::string kKinds = "tri_linear, tri_quad, quad_linear, quad_quad, tet_linear";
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
        // A refusal wins over --help: the user sees what was wrong.
        Refused{"refusalBeforeHelp", {"--help", "--kind"}, "Error: --kind needs a value"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLine, KindsGiveTheMenuAnswersThatSelectThem) {
  EXPECT_EQ(menu_answers("tri_linear"), "2 tri 1");
  EXPECT_EQ(menu_answers("tri_quad"), "2 tri 2");
  EXPECT_EQ(menu_answers("quad_linear"), "2 quad 1");
  EXPECT_EQ(menu_answers("quad_quad"), "2 quad 2");
  EXPECT_EQ(menu_answers("tet_linear"), "3 1");
  EXPECT_EQ(menu_answers("hex_linear"), "");
}

}  // namespace
