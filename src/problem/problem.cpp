/*
 * Turns a TOML problem file into a Problem, or throws an InputError whose one-line message names
 * the file and, where known, the line and key. ProblemReader parses the text into a tree, then
 * walks it in a fixed order: rules, mesh, materials, groups. The order matters, because the mesh
 * step sets the element kind and the regions file, on which the later steps depend. Mesh and
 * region files are merely checked for being readable here, while the groups' files are read whole.
 * The first problem found ends the reading.
 */
#include "problem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <toml++/toml.h>
#include <utility>

#include "input_error.h"
#include "read_data.h"

// The name serves twice: read_groups looks it up as the key in the problem file, and read_group
// builds the prefix of its error keys from it, such as flux[2].
const char* group_kind_name(GroupKind kind) {
  switch (kind) {
    case GroupKind::Dirichlet:
      return "dirichlet";
    case GroupKind::Flux:
      return "flux";
    case GroupKind::Robin:
      return "robin";
  }
  return "";
}

// Gives the number of columns a boundary element file must have: in 2D the nodes of an edge, in 3D
// the nodes of a face, 3 for order 1 and 6 for another order.
int boundary_nodes(const ElementKind& kind) {
  if (kind.dimension == 2) return kind.nodes_per_edge;
  return kind.order == 1 ? 3 : 6;
}

namespace {

// What the file's strings bring into an error line (a kind, a name, a path, the parser's quote
// of the text) may hold any character a TOML escape gives: the control characters are shown
// as \xNN, so that the line stays one.
std::string one_line(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass for a control
    // character. The unsigned value keeps it as it is.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    static const char hex[] = "0123456789abcdef";
    shown += "\\x";
    // The high four bits give the first digit and the low four the second: a newline, 0x0a,
    // becomes \x0a.
    shown += hex[byte >> 4];
    shown += hex[byte & 15];
  }
  return shown;
}

// The kinds a problem file may name: those with mesh files and a reference element.
bool problem_kind(const ElementKind& kind) {
  return kind.file_prefix != nullptr && kind.make_reference != nullptr;
}

// Lists the names that read_mesh accepts, by the same test it applies, so that its messages about
// mesh.kind stay in step with what is allowed.
std::string problem_kind_list() {
  std::string list;
  for (const ElementKind& kind : kElementKinds)
    if (problem_kind(kind)) list += (list.empty() ? "" : ", ") + std::string(kind.name);
  return list;
}

// The phrases carry their article because they end messages of the form "expected a string, found
// a table". An integer and a floating-point number are told apart, since a region number must be
// an integer.
const char* type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "a whole number";
    case toml::node_type::floating_point:
      return "a number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "a date or time";
    default:
      return "nothing";
  }
}

// The parser counts lines from 1 and leaves 0 for a node without a source position, which fail()
// takes as no line.
int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// The entries of a table in the order of the file.
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& table) {
  // A toml::table iterates in the order of its keys, not of the file, so the entries are sorted by
  // line. The sort is stable: entries on one line, as in an inline table, stay in key order. The
  // pointers refer to the table's own nodes and are valid as long as it is.
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (auto&& [key, node] : table) entries.emplace_back(std::string(key.str()), &node);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return line_of(*a.second) < line_of(*b.second);
  });
  return entries;
}

// Gives "cases" for "cases/run.toml", "/" for "/run.toml" and an empty string for "run.toml",
// which path_of takes as the working directory.
std::string folder_of(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// The first line's count of blank-separated tokens.
int first_line_tokens(const std::string& text) {
  // A token is counted where a blank or the start is followed by a non-blank, so "7  0.5" gives 2
  // however wide the gap. The carriage return counts as blank, so that a line ending in \r\n gives
  // the same count. An empty first line gives 0.
  int count = 0;
  bool in_token = false;
  for (const char c : text) {
    if (c == '\n') break;
    const bool blank = c == ' ' || c == '\t' || c == '\r';
    if (!blank && !in_token) ++count;
    in_token = !blank;
  }
  return count;
}

// Holds the parsed tree and the Problem being filled, which the read_ methods share. Each of them
// relies on what the earlier ones stored, and reports trouble through fail(), which does not
// return. An object serves for one read(), as that moves the result out.
class ProblemReader {
 public:
  explicit ProblemReader(const std::string& file) : file_(file), folder_(folder_of(file)) {
    problem_.file = file;
  }

  Problem read() {
    parse();
    // Unknown top-level keys are refused before the contents of the known ones are looked at, so a
    // misspelt optional key is reported instead of being silently ignored.
    check_keys(root_, "", {"rules", "mesh", "conductivity", "source", "material", "dirichlet",
                           "flux", "robin"});
    read_rules();
    // Must come before the materials and groups: expressions are parsed for the problem's
    // dimension, and the columns of a boundary file follow from the element kind.
    read_mesh();
    read_materials();
    read_groups();
    return std::move(problem_);
  }

 private:
  // One line naming the problem file, the line (0: none) and the key.
  [[noreturn]] void fail(int line, const std::string& key, const std::string& what) const {
    // A message reads like "Error: run.toml:12: mesh.kind: unknown kind ...". As this does not
    // return, callers may use a pointer right after the test that calls it on null.
    std::string message = "Error: " + file_;
    if (line > 0) message += ":" + std::to_string(line);
    throw InputError(message + ": " + one_line(key + ": " + what));
  }
  [[noreturn]] void fail(const toml::node& node, const std::string& key,
                         const std::string& what) const {
    fail(line_of(node), key, what);
  }

  void parse() {
    std::string text, what;
    // For a failed read the message takes its reason from errno, so no other call that could
    // change it may come between. For something other than a regular file, read_file puts its
    // description in what.
    const FileRead got = read_file(file_, text, &what);
    if (got == FileRead::failed)
      throw InputError("Error: cannot open " + file_ + ": " + std::strerror(errno));
    if (got == FileRead::not_regular)
      throw InputError("Error: cannot open " + file_ + ": it is " + what);
    try {
      root_ = toml::parse(text, std::string_view(file_));
    } catch (const toml::parse_error& error) {
      // The parser's exception becomes an InputError, the type the other checks throw. Its
      // description may quote the file's text, hence one_line.
      throw InputError("Error: " + file_ + ":" + std::to_string(error.source().begin.line) +
                       ": " + one_line(std::string(error.description())) + " (column " +
                       std::to_string(error.source().begin.column) + ")");
    }
  }

  // Refuses the first key (in the order of the file) that `allowed` does not hold.
  void check_keys(const toml::table& table, const std::string& prefix,
                  std::initializer_list<const char*> allowed) const {
    // Going by lines makes the reported key the one that stands first in the file when several are
    // unknown.
    for (const auto& [key, node] : in_file_order(table)) {
      const auto& name = key;  // a lambda captures no structured binding before C++20
      if (std::find_if(allowed.begin(), allowed.end(),
                       [&name](const char* a) { return name == a; }) != allowed.end())
        continue;
      // The prefix holds its own final dot, as in "mesh.", or is empty at the top level, so it can
      // be joined to the key directly.
      std::string list;
      for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      fail(*node, prefix + key, "unknown key (known here: " + list + ")");
    }
  }

  // A relative path is taken from the problem file's folder, not from the working directory:
  // "nodes.dat" named in "cases/run.toml" becomes "cases/nodes.dat". The text must not be empty,
  // as front() needs a character; the callers pass what text_of has checked.
  std::string path_of(const std::string& written) const {
    if (written.front() == '/' || folder_.empty()) return written;
    return folder_ + "/" + written;
  }

  // A string that is not empty.
  std::string text_of(const toml::node& node, const std::string& key) const {
    if (!node.is_string()) fail(node, key, std::string("expected a string, found ") + type_name(node));
    const std::string& text = node.as_string()->get();
    if (text.empty()) fail(node, key, "expected a string that is not empty");
    return text;
  }

  // Refuses control characters instead of escaping them as one_line does, so a stored name fits on
  // one line. Bytes from 0x80 up pass, which lets UTF-8 names through.
  std::string name_of(const toml::node& node, const std::string& key) const {
    std::string name = text_of(node, key);
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
      fail(node, key, "a name holds no line break or control character");
    return name;
  }

  double number_of(const toml::node& node, const std::string& key) const {
    if (!node.is_number()) fail(node, key, std::string("expected a number, found ") + type_name(node));
    const double value = node.value<double>().value();
    // TOML has inf and nan as number literals, so a value of the right type can still be unusable.
    if (!std::isfinite(value)) fail(node, key, "expected a finite number");
    return value;
  }

  // Reads a number or an expression string into one ValueSpec. A constant expression is stored
  // like a plain number, so that later checks on Kind::Constant, such as the sign of h, cover it
  // too. Other expressions keep their parsed form, and their values are not checked here.
  ValueSpec value_of(const toml::node& node, const std::string& key) const {
    ValueSpec value;
    value.key = {key, line_of(node)};
    if (node.is_number()) {
      value.constant = number_of(node, key);
      return value;
    }
    if (!node.is_string())
      fail(node, key,
           std::string("expected a number or an expression string, found ") + type_name(node));
    value.expression = node.as_string()->get();
    if (value.expression.find_first_not_of(" \t\r\n") == std::string::npos)
      fail(node, key, "the expression is empty");
    try {
      // The dimension is passed to the parser, so problem_.kind must have been set by read_mesh
      // before a value is read.
      auto parsed = std::make_shared<const Expression>(value.expression, problem_.dimension());
      if (parsed->is_constant()) {
        value.constant = parsed->value();
      } else {
        value.kind = ValueSpec::Kind::Expression;
        value.parsed = std::move(parsed);
      }
    } catch (const ExpressionError& error) {
      // The parser of expressions knows nothing of the file; the key and line are added here.
      fail(node, key, error.what());
    }
    return value;
  }

  // A file the run reads later: refused now if it cannot be opened or is no regular file.
  void check_file(const toml::node& node, const std::string& key, const std::string& written,
                  const std::string& path) const {
    // The written path goes into the message, as the user knows it, while the resolved one is
    // opened. stat follows symbolic links, so a link to a regular file is accepted.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
      fail(node, key, "cannot open " + written + ": " + std::strerror(errno));
    // Tested apart from the access check, because a folder can be readable too and would pass that
    // one.
    if (!S_ISREG(status.st_mode))
      fail(node, key, "cannot open " + written + ": it is " + file_kind(status.st_mode));
    if (::access(path.c_str(), R_OK) != 0)
      fail(node, key, "cannot open " + written + ": " + std::strerror(errno));
  }

  void read_rules() {
    const toml::node* node = root_.get("rules");
    // Without the key, problem_.rules keeps the default that Problem gives it.
    if (node == nullptr) return;
    const std::string rules = text_of(*node, "rules");
    if (rules == "standard")
      problem_.rules = Problem::Rules::Standard;
    else if (rules == "classic")
      problem_.rules = Problem::Rules::Classic;
    else
      fail(*node, "rules", "expected \"standard\" or \"classic\", found \"" + rules + "\"");
  }

  void read_mesh() {
    const toml::node* node = root_.get("mesh");
    if (node == nullptr)
      fail(0, "mesh", "missing: the [mesh] table names the element kind and the mesh files");
    const toml::table* mesh = node->as_table();
    if (mesh == nullptr)
      fail(*node, "mesh", std::string("expected a table ([mesh]), found ") + type_name(*node));
    // Keys missing from the table are reported at the table's own line.
    const int line = line_of(*node);
    check_keys(*mesh, "mesh.", {"kind", "folder", "nodes", "elements", "regions"});

    const toml::node* kind_node = mesh->get("kind");
    if (kind_node == nullptr) fail(line, "mesh.kind", "missing: one of " + problem_kind_list());
    const std::string kind_name = text_of(*kind_node, "mesh.kind");
    const ElementKind* kind = find_element_kind(kind_name);
    // A kind can be found by find_element_kind and still lack mesh files or a reference element;
    // it is then refused like an unknown name.
    if (kind == nullptr || !problem_kind(*kind))
      fail(*kind_node, "mesh.kind",
           "unknown kind \"" + kind_name + "\" (" + problem_kind_list() + ")");
    // From here on the later steps can use the kind and the dimension.
    problem_.kind = kind;

    const toml::node* folder = mesh->get("folder");
    const toml::node* nodes = mesh->get("nodes");
    const toml::node* elements = mesh->get("elements");
    if (folder != nullptr) {
      // The two ways of naming the mesh exclude each other, even if just one of nodes and elements
      // stands beside folder. The error points at that extra key, with nodes first if both are
      // there.
      if (nodes != nullptr || elements != nullptr)
        fail(nodes != nullptr ? *nodes : *elements, nodes != nullptr ? "mesh.nodes" : "mesh.elements",
             "give either mesh.folder or mesh.nodes and mesh.elements, not both");
      const std::string written = text_of(*folder, "mesh.folder");
      const std::string path = path_of(written);
      struct stat status;
      if (::stat(path.c_str(), &status) != 0)
        fail(*folder, "mesh.folder", "cannot open " + written + ": " + std::strerror(errno));
      if (!S_ISDIR(status.st_mode))
        fail(*folder, "mesh.folder", "cannot open " + written + ": it is not a folder");
      // With a folder, the file names follow from the element kind. Trouble with either file is
      // reported under mesh.folder, the key the user wrote.
      const std::string nodes_file = mesh_file_name(*kind, MeshFile::Nodes);
      const std::string elements_file = mesh_file_name(*kind, MeshFile::Elements);
      check_file(*folder, "mesh.folder", written + "/" + nodes_file, path + "/" + nodes_file);
      check_file(*folder, "mesh.folder", written + "/" + elements_file, path + "/" + elements_file);
      problem_.nodes_path = path + "/" + nodes_file;
      problem_.elements_path = path + "/" + elements_file;
    } else {
      // The message names the key that is missing: with nodes alone it is mesh.elements, with
      // neither it is mesh.nodes.
      if (nodes == nullptr || elements == nullptr)
        fail(line, nodes == nullptr ? "mesh.nodes" : "mesh.elements",
             "missing: give mesh.folder, or mesh.nodes and mesh.elements");
      const std::string nodes_written = text_of(*nodes, "mesh.nodes");
      problem_.nodes_path = path_of(nodes_written);
      check_file(*nodes, "mesh.nodes", nodes_written, problem_.nodes_path);
      const std::string elements_written = text_of(*elements, "mesh.elements");
      problem_.elements_path = path_of(elements_written);
      check_file(*elements, "mesh.elements", elements_written, problem_.elements_path);
    }
    if (const toml::node* regions = mesh->get("regions")) {
      const std::string written = text_of(*regions, "mesh.regions");
      problem_.regions_path = path_of(written);
      // The key and line are kept because read_materials refers to them when the materials do not
      // fit the regions.
      problem_.regions_key = {"mesh.regions", line_of(*regions)};
      check_file(*regions, "mesh.regions", written, problem_.regions_path);
    }
  }

  // Reads a scalar, given as a number or an expression, or a constant tensor given as an array of
  // rows. An array selects the tensor; anything else goes to value_of, which refuses the wrong
  // types.
  ConductivitySpec conductivity_of(const toml::node& node, const std::string& key) const {
    ConductivitySpec conductivity;
    conductivity.key = {key, line_of(node)};
    const toml::array* rows = node.as_array();
    if (rows == nullptr) {
      conductivity.scalar = value_of(node, key);
      // Written as a negation so that a NaN is refused as well. An expression that is not constant
      // passes unchecked here, as its sign can depend on where it is evaluated.
      if (conductivity.scalar.kind == ValueSpec::Kind::Constant && !(conductivity.scalar.constant > 0.0))
        fail(node, key, "a conductivity must be positive, found " + short_number(conductivity.scalar.constant));
      return conductivity;
    }
    const int d = problem_.dimension();
    const std::string shape = std::to_string(d) + " x " + std::to_string(d);
    const std::string expected = "expected a symmetric " + shape + " tensor " +
                                 (d == 2 ? "[[kxx, kxy], [kxy, kyy]]"
                                         : "[[kxx, kxy, kxz], [kxy, kyy, kyz], [kxz, kyz, kzz]]");
    conductivity.is_tensor = true;
    // The loops fill the leading d x d block, so this sets the entries outside it to zero in 2D.
    conductivity.tensor.setZero();
    // The row count and each row's length are tested before indexing, so the accesses below stay
    // within the arrays.
    if (static_cast<int>(rows->size()) != d) fail(node, key, expected);
    for (int i = 0; i < d; ++i) {
      const toml::array* row = (*rows)[static_cast<std::size_t>(i)].as_array();
      if (row == nullptr || static_cast<int>(row->size()) != d) fail(node, key, expected);
      for (int j = 0; j < d; ++j) {
        const toml::node& entry = (*row)[static_cast<std::size_t>(j)];
        if (!entry.is_number()) fail(node, key, expected + ", of numbers");
        conductivity.tensor(i, j) = number_of(entry, key);
      }
    }
    // The eigenvalue solver reads just one triangle of the matrix, so a differing entry in the
    // other would go unnoticed without this test. The comparison is exact: the same number written
    // twice gives the same double.
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < i; ++j)
        if (conductivity.tensor(i, j) != conductivity.tensor(j, i))
          fail(node, key,
               "the tensor is not symmetric: entries (" + std::to_string(i + 1) + "," +
                   std::to_string(j + 1) + ") and (" + std::to_string(j + 1) + "," +
                   std::to_string(i + 1) + ") differ");
    // Positive entries are not enough: [[1, 2], [2, 1]] has the eigenvalues -1 and 3 and is
    // refused. Just the d x d block is examined, since the zero padding of a 2D tensor would add
    // an eigenvalue of 0 and fail a valid one.
    const Eigen::MatrixXd block = conductivity.tensor.topLeftCorner(d, d);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(block, Eigen::EigenvaluesOnly);
    if (!(eigen.eigenvalues().minCoeff() > 0.0))
      fail(node, key,
           "a conductivity tensor must be positive definite; its smallest eigenvalue is " +
               short_number(eigen.eigenvalues().minCoeff()));
    return conductivity;
  }

  // Six significant digits, for messages; stored values do not pass through here.
  static std::string short_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }

  // Works in one of two modes. Without a regions file a single Material, built from the top-level
  // keys, stands for the whole mesh. With one, the top-level keys are refused and each
  // [[material]] table describes one region.
  void read_materials() {
    const toml::node* conductivity = root_.get("conductivity");
    const toml::node* source = root_.get("source");
    const toml::node* materials = root_.get("material");
    if (!problem_.has_regions()) {
      if (materials != nullptr)
        fail(*materials, "material",
             "a [[material]] needs mesh.regions, the region of each element; for one material "
             "give conductivity and source at the top of the file");
      Material whole;
      // With no conductivity key it is 1; with no source key the source stays as Material sets it
      // by default.
      whole.conductivity.scalar.constant = 1.0;
      if (conductivity != nullptr) whole.conductivity = conductivity_of(*conductivity, "conductivity");
      if (source != nullptr) whole.source = value_of(*source, "source");
      problem_.materials.push_back(std::move(whole));
      return;
    }
    const int regions_line = problem_.regions_key.line;
    // A top-level value beside the tables would leave open which of them applies, so it is refused
    // and not taken as a default for the regions.
    if (conductivity != nullptr || source != nullptr)
      fail(conductivity != nullptr ? *conductivity : *source,
           conductivity != nullptr ? "conductivity" : "source",
           "with mesh.regions (line " + std::to_string(regions_line) +
               ") each [[material]] gives its region's conductivity and source");
    if (materials == nullptr)
      fail(regions_line, "mesh.regions",
           "no [[material]] gives the regions their conductivity and source");
    const toml::array* list = materials->as_array();
    if (list == nullptr || list->empty() || !list->is_array_of_tables())
      fail(*materials, "material", "expected [[material]] tables, one a region");
    for (std::size_t i = 0; i < list->size(); ++i) {
      const toml::table& table = *(*list)[i].as_table();
      // Positions in messages count from 1: the first table is material[1].
      const std::string prefix = "material[" + std::to_string(i + 1) + "]";
      Material material;
      material.key = {prefix, line_of(table)};
      check_keys(table, prefix + ".", {"name", "region", "conductivity", "source"});
      if (const toml::node* name = table.get("name")) {
        material.name = name_of(*name, prefix + ".name");
        // Compared with the materials read so far, so the later of two equal names is reported and
        // the earlier one cited. Unnamed materials do not clash, because a name that is given
        // cannot be empty.
        for (const Material& other : problem_.materials)
          if (other.name == material.name)
            fail(*name, prefix + ".name",
                 "\"" + material.name + "\" is the name of " + other.key.name + " (line " +
                     std::to_string(other.key.line) + ") too");
      }
      const toml::node* region = table.get("region");
      if (region == nullptr)
        fail(material.key.line, prefix + ".region", "missing: the region number of the regions file");
      // The type decides, not the value: region = 2.0 is a floating-point number and is refused.
      if (!region->is_integer())
        fail(*region, prefix + ".region",
             std::string("expected a whole number, found ") + type_name(*region));
      const std::int64_t number = region->as_integer()->get();
      // TOML integers have 64 bits; without this test the cast to int could turn a large number
      // into another region's.
      if (number < INT_MIN || number > INT_MAX)
        fail(*region, prefix + ".region", "the region number is too large");
      material.region = static_cast<int>(number);
      // Two materials for one region would make its values ambiguous. The numbers are not compared
      // with the regions file here.
      for (const Material& other : problem_.materials)
        if (other.region == material.region)
          fail(*region, prefix + ".region",
               "region " + std::to_string(number) + " is given by " + other.key.name + " (line " +
                   std::to_string(other.key.line) + ") too");
      const toml::node* k = table.get("conductivity");
      // Unlike the case of a single material, there is no default conductivity for a region. The
      // source may be left out.
      if (k == nullptr)
        fail(material.key.line, prefix + ".conductivity",
             "missing: a number, an expression or a tensor");
      material.conductivity = conductivity_of(*k, prefix + ".conductivity");
      if (const toml::node* s = table.get("source")) material.source = value_of(*s, prefix + ".source");
      problem_.materials.push_back(std::move(material));
    }
  }

  // A group's file of node numbers (cols 0: one column, or two with the values) or of
  // boundary elements, read whole: the run checks the numbers against the mesh.
  Eigen::MatrixXd group_file(const toml::node& node, const std::string& key, int cols,
                             const char* item, std::string& path) const {
    // The resolved path is handed back through the path argument, which read_group stores in the
    // group.
    const std::string written = text_of(node, key);
    path = path_of(written);
    std::string text, what;
    const FileRead got = read_file(path, text, &what);
    if (got == FileRead::failed)
      fail(node, key, "cannot open " + written + ": " + std::strerror(errno));
    if (got == FileRead::not_regular) fail(node, key, "cannot open " + written + ": it is " + what);
    const int rows = count_lines(text);
    // A group without rows is refused here, before the column count is taken from the first line.
    if (rows == 0)
      fail(node, key, written + " is empty: a group needs at least one " + std::string(item));
    // For a node list the first line decides for the whole file: "7 0.5" means two columns, a node
    // and its value, and "7" means one. Boundary elements come with their column count fixed by
    // the kind.
    if (cols == 0) cols = first_line_tokens(text) == 2 ? 2 : 1;
    return parse_matrix(text, rows, cols, path);
  }

  // Reads one table into a BoundaryGroup and appends it once it has passed the checks. The index
  // is the table's position among those of its own kind, counted from 1, so the messages match
  // what the user can count in the file.
  void read_group(const toml::table& table, GroupKind kind, std::size_t index) {
    BoundaryGroup group;
    group.kind = kind;
    const std::string prefix = std::string(group_kind_name(kind)) + "[" + std::to_string(index) + "]";
    group.key = {prefix, line_of(table)};
    const bool plane = problem_.dimension() == 2;
    const char* file_key = kind == GroupKind::Dirichlet ? "nodes" : plane ? "edges" : "faces";
    switch (kind) {
      case GroupKind::Dirichlet:
        check_keys(table, prefix + ".", {"name", "nodes", "value"});
        break;
      case GroupKind::Flux:
        // Both edges and faces are let through, though one of them is wrong for the mesh, so that
        // the test further down can explain which to use instead of calling it an unknown key.
        check_keys(table, prefix + ".", {"name", "edges", "faces", "value"});
        break;
      case GroupKind::Robin:
        check_keys(table, prefix + ".", {"name", "edges", "faces", "h", "u_ext"});
        break;
    }
    // Returns a reference into the parsed tree, or reports the missing key at the line of the
    // group's table.
    const auto required = [&](const char* key, const std::string& what) -> const toml::node& {
      const toml::node* node = table.get(key);
      if (node == nullptr) fail(group.key.line, prefix + "." + key, "missing: " + what);
      return *node;
    };

    const toml::node& name = required("name", "every group has a name");
    group.name = name_of(name, prefix + ".name");
    // problem_.groups holds the groups of the three kinds together, so a name must be unique
    // across them, not just within its own kind.
    for (const BoundaryGroup& other : problem_.groups)
      if (other.name == group.name)
        fail(name, prefix + ".name",
             "\"" + group.name + "\" is the name of " + other.key.name + " (line " +
                 std::to_string(other.key.line) + ") too");

    if (kind != GroupKind::Dirichlet) {
      // The key that does not suit the dimension is refused even if the right one is given too.
      const char* other_key = plane ? "faces" : "edges";
      if (const toml::node* other = table.get(other_key))
        fail(*other, prefix + "." + other_key,
             std::string("a ") + problem_.kind->name + " mesh has boundary " +
                 (plane ? "edges: name the edge file with edges" : "faces: name the face file with faces"));
    }
    const toml::node& file = required(
        file_key, kind == GroupKind::Dirichlet ? "the node list file"
                  : plane                      ? "the edge file"
                                               : "the face file");
    // 0 tells group_file to find the column count of a node list from its first line.
    const int cols = kind == GroupKind::Dirichlet ? 0 : boundary_nodes(*problem_.kind);
    const char* item = kind == GroupKind::Dirichlet ? "node" : plane ? "edge" : "face";
    group.rows = group_file(file, prefix + "." + file_key, cols, item, group.path);

    if (kind == GroupKind::Robin) {
      group.h = value_of(required("h", "the heat transfer coefficient h (k du/dn = -h (u - u_ext))"),
                         prefix + ".h");
      // 0 is allowed and turns the condition into k du/dn = 0. An h that varies is not checked
      // here.
      if (group.h.kind == ValueSpec::Kind::Constant && group.h.constant < 0.0)
        fail(group.h.key.line, prefix + ".h",
             "h must be 0 or more (k du/dn = -h (u - u_ext)), found " + short_number(group.h.constant));
      group.u_ext = value_of(required("u_ext", "the outside value u_ext (k du/dn = -h (u - u_ext))"),
                             prefix + ".u_ext");
    } else if (kind == GroupKind::Dirichlet && group.rows.cols() == 2) {
      if (const toml::node* value = table.get("value"))
        fail(*value, prefix + ".value",
             "the second column of " + text_of(file, "") + " gives the values: leave value out");
      // The values stay in the second column of group.rows. The key points at the nodes entry,
      // because that is where they come from.
      group.value.kind = ValueSpec::Kind::PerNode;
      group.value.key = {prefix + ".nodes", line_of(file)};
    } else {
      // Reached for a flux group and for a Dirichlet group whose node list has one column; both
      // need a value.
      group.value = value_of(
          required("value", kind == GroupKind::Dirichlet
                                ? "a number or an expression (or a second column of values in the node list)"
                                : "a number or an expression: k du/dn along the outward normal"),
          prefix + ".value");
    }
    problem_.groups.push_back(std::move(group));
  }

  // Gathers the tables of the three kinds, then reads them by line, so that problem_.groups and
  // the first error reported follow the file and not the kinds.
  void read_groups() {
    struct Entry {
      const toml::table* table;
      GroupKind kind;
      std::size_t index;
    };
    std::vector<Entry> entries;
    for (const GroupKind kind : {GroupKind::Dirichlet, GroupKind::Flux, GroupKind::Robin}) {
      const char* name = group_kind_name(kind);
      const toml::node* node = root_.get(name);
      if (node == nullptr) continue;
      const toml::array* list = node->as_array();
      // An empty array, such as flux = [], is accepted and adds no group. It needs its own test
      // because is_array_of_tables() is false for it.
      if (list == nullptr || !(list->empty() || list->is_array_of_tables()))
        fail(*node, name, std::string("expected [[") + name + "]] tables, one a group");
      for (std::size_t i = 0; i < list->size(); ++i)
        entries.push_back({(*list)[i].as_table(), kind, i + 1});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return line_of(*a.table) < line_of(*b.table);
    });
    for (const Entry& entry : entries) read_group(*entry.table, entry.kind, entry.index);
  }

  const std::string file_;
  const std::string folder_;
  // Owns the nodes that the reading methods point into, so it must stay unchanged once parse() has
  // filled it.
  toml::table root_;
  Problem problem_;
};

}  // namespace

// The reader lives for this one call; the Problem is moved out of it before it goes.
Problem read_problem(const std::string& file) { return ProblemReader(file).read(); }
