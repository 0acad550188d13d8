/*
 * Turns the argument list into a CommandLine and builds the help text. Arguments are read left to
 * right and the first bad one ends the parse with action Refuse and a one-line error, so a caller
 * has to look at the action before using the options, which may be half filled by then. Kind names
 * are checked against the element kind table, which also supplies the list shown in the help and
 * in the unknown-kind error.
 */
#include "command_line.h"

#include <cstring>

#include "element_kinds.h"

const char* const kUsage =
    "usage: fem_diffusion [--input DIR] [--output FILE] [--kind KIND] [--problem FILE] [--help] "
    "[--version]";

namespace {

// The kinds that a menu answer selects, in the table's order.
std::string kind_list() {
  std::string list;
  for (const ElementKind& kind : kElementKinds)
    if (kind.selectable()) list += (list.empty() ? "" : ", ") + std::string(kind.name);
  return list;
}

// The constant false lets take_value record the error and report failure in one return statement.
bool refuse(CommandLine& line, const std::string& what) {
  line.action = CommandLine::Action::Refuse;
  line.error = "Error: " + what;
  return false;
}

// Takes the value of the option at argv[i] (after "=" or as the next argument) into `value`.
bool take_value(CommandLine& line, int argc, const char* const* argv, int& i, const char* name,
                bool& seen, std::string& value) {
  const std::string arg = argv[i];
  if (seen) return refuse(line, std::string(name) + " is given twice");
  seen = true;
  // Only the first "=" splits, so --output=a=b.vtk gives the value a=b.vtk.
  const std::size_t equals = arg.find('=');
  if (equals != std::string::npos) {
    value = arg.substr(equals + 1);
  } else {
    // "--input --kind tri_linear" forgot the folder: a value that looks like an option is
    // taken for the next option (a folder named so can still be given as --input=--x).
    if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0)
      return refuse(line, std::string(name) + " needs a value");
    // Moves the caller's loop index onto the value, so that the loop's own ++i then steps past it:
    // for "--input mesh --kind tri_linear", i goes from 1 to 2 here and the loop resumes at 3.
    value = argv[++i];
  }
  if (value.empty()) return refuse(line, std::string(name) + " needs a value");
  return true;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  RunOptions& options = line.options;
  bool help = false, version = false;
  bool input_seen = false, kind_seen = false, problem_seen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string name = arg.substr(0, arg.find('='));
    if (name == "--input") {
      if (!take_value(line, argc, argv, i, "--input", input_seen, options.mesh_folder)) return line;
    } else if (name == "--output") {
      // The duplicate flag is a field of the options here, because the run checks the result
      // file's place beforehand only when it was given.
      if (!take_value(line, argc, argv, i, "--output", options.result_file_given,
                      options.result_file))
        return line;
    } else if (name == "--kind") {
      if (!take_value(line, argc, argv, i, "--kind", kind_seen, options.kind)) return line;
      if (menu_answers(options.kind).empty()) {
        refuse(line, "unknown kind \"" + options.kind + "\" (" + kind_list() + ")");
        return line;
      }
    } else if (name == "--problem") {
      if (!take_value(line, argc, argv, i, "--problem", problem_seen, options.problem_file))
        return line;
    } else if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      // Help and version are only noted, so a bad argument after them is still refused.
      version = true;
    } else if (arg.compare(0, 1, "-") == 0) {
      refuse(line, "unknown option " + arg);
      return line;
    } else {
      refuse(line, "unexpected argument \"" + arg + "\"");
      return line;
    }
  }
  // Tested after the loop so that the order of the options does not matter. With both --input and
  // --kind present, the message names --input.
  if (problem_seen && (input_seen || kind_seen)) {
    refuse(line, std::string(input_seen ? "--input" : "--kind") +
                     " cannot go with --problem: the problem file names the mesh and its kind");
    return line;
  }
  if (help)
    line.action = CommandLine::Action::Help;
  else if (version)
    line.action = CommandLine::Action::Version;
  return line;
}

std::string help_text() {
  return std::string(kUsage) +
         "\n"
         "Solves the Laplace equation on the mesh files of a folder and writes the field as a\n"
         "legacy VTK file. With no option it runs in the working directory and asks for the\n"
         "element kind on standard input; with --problem a problem file gives the mesh, the\n"
         "boundary conditions, the conductivity and the sources. A summary of the run goes to\n"
         "standard error.\n"
         "  --input DIR    the folder of the mesh files (default InputMesh)\n"
         "  --output FILE  the result file (default MyParaviewFile.vtk)\n"
         "  --kind KIND    the element kind, in place of the three answers:\n"
         "                 " +
         kind_list() +
         "\n"
         "  --problem FILE the problem file (TOML; docs/problem-file.md); --input and --kind\n"
         "                 do not go with it\n"
         "  --help         this text\n"
         "  --version      the program's version\n";
}

// An empty result stands for an unknown name and for a kind the menu cannot select alike; the
// parser refuses both.
std::string menu_answers(const std::string& name) {
  const ElementKind* kind = find_element_kind(name);
  return kind != nullptr && kind->selectable() ? menu_answers(*kind) : "";
}
