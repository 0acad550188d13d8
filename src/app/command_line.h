#pragma once
// The command line of fem_diffusion:
//
//   fem_diffusion [--input DIR] [--output FILE] [--kind KIND] [--problem FILE] [--help] [--version]
//
// With no argument a run is the interactive one in the working directory; with --problem it
// solves the problem a problem file describes, which names its mesh itself (so --input and
// --kind are refused with it). Each option with a value takes it as the next argument or
// after "=" (--kind=tri_linear).
#include <string>

struct RunOptions {
  std::string mesh_folder = "InputMesh";
  std::string result_file = "MyParaviewFile.vtk";
  bool result_file_given = false;
  // The kind in place of the menu answers; empty when they come from standard input.
  std::string kind;
  // The problem file; empty for the classic run.
  std::string problem_file;
};

struct CommandLine {
  enum class Action { Run, Help, Version, Refuse };
  Action action = Action::Run;
  RunOptions options;
  std::string error;  // for Refuse: one line, "Error: ..."
};

CommandLine parse_command_line(int argc, const char* const* argv);

// "usage: fem_diffusion [--input DIR] ...", without a line end.
extern const char* const kUsage;

// What --help prints: the usage line and one line per option.
std::string help_text();

// The menu answers that select a kind the command line accepts ("2 tri 1" for tri_linear).
std::string menu_answers(const std::string& kind);
