// The problem file reader: a table of bad problem files, each with the one error line it gets,
// and good ones with what they give.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "input_error.h"
#include "problem.h"
#include "run_helpers.h"

namespace {

// A unit square of two linear triangles with group files beside it.
class ProblemFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each TEST_F, so these files are written afresh for
  // each test. Within BadFilesGetOneLine all rows share them and only problem.toml changes, so no
  // row may alter a data file that a later row reads.
  void SetUp() override {
    // This supplies the Tri_Lin node and element files that kMesh refers to. There are no Tri_Quad
    // files beside them, which is what the row asking for kind tri_quad relies on.
    write_unit_square(dir_.path());
    // One node number a line, the form a Dirichlet list takes when the table has a value. Read as
    // an edge file it has one column too few, which gives the row "expected 2 numbers, found 1".
    write_text(dir_ / "InputMesh/left.dat", "1\n4\n");
    // The second column holds a value for each node, so a group using this file must leave out
    // value. One row gives both and is refused; the full file gives only this and gets PerNode.
    write_text(dir_ / "InputMesh/left_values.dat", "1 20\n4 25.5\n");
    // One edge as a pair of node numbers. A tet_linear mesh wants three nodes a face, so the same
    // file also gives the row "expected 3 numbers, found 2".
    write_text(dir_ / "InputMesh/right.dat", "2 3\n");
    write_text(dir_ / "InputMesh/top.dat", "3 4\n");
    // The file exists but has no rows, which keeps the "is empty" errors apart from "cannot open".
    // Those errors point at the key in problem.toml, since an empty file has no line of its own to
    // name.
    write_text(dir_ / "InputMesh/empty.dat", "");
    // Three columns fit neither a plain node list nor an edge of a linear triangle. Here the error
    // names the data file and its line instead of problem.toml.
    write_text(dir_ / "InputMesh/three.dat", "1 2 3\n");
    // One region number for each element, in element order: the first triangle is in region 1 and
    // the second in region 2.
    write_text(dir_ / "InputMesh/regions.dat", "1\n2\n");
  }

  // Reads `text` as dir/problem.toml; the error line, with the folder written <d>, or "".
  std::string error_of(const std::string& text) {
    // Each call replaces the file of the call before, so the line numbers in the errors count from
    // the start of this text alone.
    write_text(dir_ / "problem.toml", text);
    try {
      // The result is dropped because only the exception matters here. An exception of another
      // type is not caught and fails the test that called.
      read_problem((dir_ / "problem.toml").string());
    } catch (const InputError& error) {
      // This has to be an EXPECT: the ASSERT macros return without a value, which does not compile
      // in a function that returns a string.
      EXPECT_EQ(error.exit_status(), 1);
      // Every occurrence is replaced, so the table can hold fixed text although the folder differs
      // from run to run. Errors that begin with a data file, such as <d>/InputMesh/three.dat, are
      // covered in the same way as those that begin with problem.toml.
      return std::regex_replace(error.what(), std::regex(dir_.path().string()), "<d>");
    }
    // No row of the table expects an empty string, so a bad file that is accepted by mistake shows
    // up as a mismatch.
    return "";
  }

  // For files that should be accepted: an InputError is left to escape and fails the test. The
  // problem file is named by its path in the test's folder, so the paths in the result begin with
  // that folder too.
  Problem read(const std::string& text) {
    write_text(dir_ / "problem.toml", text);
    return read_problem((dir_ / "problem.toml").string());
  }

  TempDir dir_;
};

const std::string kMesh = "[mesh]\nkind = \"tri_linear\"\nfolder = \"InputMesh\"\n";  // lines 1-3
const std::string kLeft =
    "[[dirichlet]]\nname = \"left\"\nnodes = \"InputMesh/left.dat\"\nvalue = 0\n";

struct BadFile {
  const char* text;   // "<mesh>" stands for kMesh (three lines), "<left>" for kLeft (four)
  const char* error;  // <d> is the test's folder
};

// Takes its argument by value and edits that copy, so the table's own text stays as written. Text
// without a mark comes back unchanged.
std::string expand(std::string text) {
  for (const auto& [mark, with] : {std::pair{"<mesh>", kMesh}, std::pair{"<left>", kLeft}}) {
    // The search restarts at the beginning after each replacement and ends when no mark is left.
    // That works because neither kMesh nor kLeft contains a mark; one that did would make the loop
    // endless. The variable at is assigned in the condition before anything reads it.
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, std::string(mark).size(), with);
  }
  return text;
}

TEST_F(ProblemFiles, BadFilesGetOneLine) {
  const BadFile cases[] = {
      // The file itself.
      {"[mesh\n", "Error: <d>/problem.toml:1: Error while parsing table header: expected ']', saw '\\n' (column 6)"},
      {"rules = \"classic\"\nrules = \"standard\"\n",
       "Error: <d>/problem.toml:2: Error while parsing key-value pair: cannot redefine existing "
       "string 'rules' (column 9)"},
      {"", "Error: <d>/problem.toml: mesh: missing: the [mesh] table names the element kind and the mesh files"},
      {"colour = 3\n<mesh>",
       "Error: <d>/problem.toml:1: colour: unknown key (known here: rules, mesh, conductivity, "
       "source, material, dirichlet, flux, robin)"},
      // A key meant for the top that follows [mesh] is a key of the mesh.
      {"<mesh>conductivity = 3\n",
       "Error: <d>/problem.toml:4: mesh.conductivity: unknown key (known here: kind, folder, "
       "nodes, elements, regions)"},
      {"rules = \"fast\"\n<mesh>",
       "Error: <d>/problem.toml:1: rules: expected \"standard\" or \"classic\", found \"fast\""},
      {"rules = 1\n<mesh>", "Error: <d>/problem.toml:1: rules: expected a string, found a whole number"},
      // The mesh.
      {"mesh = 1\n", "Error: <d>/problem.toml:1: mesh: expected a table ([mesh]), found a whole number"},
      {"[mesh]\nfolder = \"InputMesh\"\n",
       "Error: <d>/problem.toml:1: mesh.kind: missing: one of tri_linear, tri_quad, quad_linear, "
       "quad_quad, tet_linear, tet_quad"},
      {"[mesh]\nkind = \"hex_linear\"\n",
       "Error: <d>/problem.toml:2: mesh.kind: unknown kind \"hex_linear\" (tri_linear, tri_quad, "
       "quad_linear, quad_quad, tet_linear, tet_quad)"},
      {"[mesh]\nkind = \"tri_linear\"\nfodler = \"InputMesh\"\n",
       "Error: <d>/problem.toml:3: mesh.fodler: unknown key (known here: kind, folder, nodes, "
       "elements, regions)"},
      {"[mesh]\nkind = \"tri_linear\"\n",
       "Error: <d>/problem.toml:1: mesh.nodes: missing: give mesh.folder, or mesh.nodes and mesh.elements"},
      {"[mesh]\nkind = \"tri_linear\"\nfolder = \"InputMesh2\"\n",
       "Error: <d>/problem.toml:3: mesh.folder: cannot open InputMesh2: No such file or directory"},
      {"[mesh]\nkind = \"tri_linear\"\nfolder = \"InputMesh/left.dat\"\n",
       "Error: <d>/problem.toml:3: mesh.folder: cannot open InputMesh/left.dat: it is not a folder"},
      {"[mesh]\nkind = \"tri_quad\"\nfolder = \"InputMesh\"\n",
       "Error: <d>/problem.toml:3: mesh.folder: cannot open InputMesh/Tri_Quad_Nodes.dat: No such "
       "file or directory"},
      {"[mesh]\nkind = \"tri_linear\"\nfolder = \"InputMesh\"\nnodes = \"n.dat\"\n",
       "Error: <d>/problem.toml:4: mesh.nodes: give either mesh.folder or mesh.nodes and "
       "mesh.elements, not both"},
      {"[mesh]\nkind = \"tri_linear\"\nnodes = \"InputMesh/Tri_Lin_Nodes.dat\"\nelements = \"InputMesh\"\n",
       "Error: <d>/problem.toml:4: mesh.elements: cannot open InputMesh: it is a folder"},
      {"[mesh]\nkind = \"tri_linear\"\nnodes = \"\"\nelements = \"e.dat\"\n",
       "Error: <d>/problem.toml:3: mesh.nodes: expected a string that is not empty"},
      {"<mesh>regions = \"InputMesh/r.dat\"\n",
       "Error: <d>/problem.toml:4: mesh.regions: cannot open InputMesh/r.dat: No such file or directory"},
      // Materials.
      {"conductivity = -1\n<mesh>",
       "Error: <d>/problem.toml:1: conductivity: a conductivity must be positive, found -1"},
      {"conductivity = 0\n<mesh>",
       "Error: <d>/problem.toml:1: conductivity: a conductivity must be positive, found 0"},
      {"conductivity = nan\n<mesh>", "Error: <d>/problem.toml:1: conductivity: expected a finite number"},
      {"conductivity = true\n<mesh>",
       "Error: <d>/problem.toml:1: conductivity: expected a number or an expression string, found a boolean"},
      {"conductivity = [[1, 0], [1, 1]]\n<mesh>",
       "Error: <d>/problem.toml:1: conductivity: the tensor is not symmetric: entries (2,1) and (1,2) differ"},
      {"conductivity = [[1, 2], [2, 1]]\n<mesh>",
       "Error: <d>/problem.toml:1: conductivity: a conductivity tensor must be positive definite; "
       "its smallest eigenvalue is -1"},
      {"conductivity = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]\n<mesh>",
       "Error: <d>/problem.toml:1: conductivity: expected a symmetric 2 x 2 tensor [[kxx, kxy], [kxy, kyy]]"},
      {"conductivity = [[1, \"x\"], [0, 1]]\n<mesh>",
       "Error: <d>/problem.toml:1: conductivity: expected a symmetric 2 x 2 tensor [[kxx, kxy], "
       "[kxy, kyy]], of numbers"},
      {"source = \"  \"\n<mesh>", "Error: <d>/problem.toml:1: source: the expression is empty"},
      {"source = \"1+*x\"\n<mesh>",
       "Error: <d>/problem.toml:1: source: syntax error at position 3: unexpected operator \"*\""},
      {"source = \"2*foo\"\n<mesh>", "Error: <d>/problem.toml:1: source: unknown name \"foo\" at position 3"},
      {"source = \"z\"\n<mesh>", "Error: <d>/problem.toml:1: source: unknown name \"z\" at position 1"},
      {"source = \"1/0\"\n<mesh>", "Error: <d>/problem.toml:1: source: gives inf"},
      {"conductivity = \"-2*pi\"\n<mesh>",
       "Error: <d>/problem.toml:1: conductivity: a conductivity must be positive, found -6.28319"},
      {"<mesh>[[material]]\nregion = 1\nconductivity = 1\n",
       "Error: <d>/problem.toml:4: material: a [[material]] needs mesh.regions, the region of each "
       "element; for one material give conductivity and source at the top of the file"},
      {"conductivity = 2\n<mesh>regions = \"InputMesh/regions.dat\"\n",
       "Error: <d>/problem.toml:1: conductivity: with mesh.regions (line 5) each [[material]] gives "
       "its region's conductivity and source"},
      {"<mesh>regions = \"InputMesh/regions.dat\"\n",
       "Error: <d>/problem.toml:4: mesh.regions: no [[material]] gives the regions their "
       "conductivity and source"},
      {"<mesh>regions = \"InputMesh/regions.dat\"\n[[material]]\nconductivity = 1\n",
       "Error: <d>/problem.toml:5: material[1].region: missing: the region number of the regions file"},
      {"<mesh>regions = \"InputMesh/regions.dat\"\n[[material]]\nregion = 1.5\nconductivity = 1\n",
       "Error: <d>/problem.toml:6: material[1].region: expected a whole number, found a number"},
      {"<mesh>regions = \"InputMesh/regions.dat\"\n[[material]]\nregion = 1\n",
       "Error: <d>/problem.toml:5: material[1].conductivity: missing: a number, an expression or a tensor"},
      {"<mesh>regions = \"InputMesh/regions.dat\"\n[[material]]\nregion = 1\nconductivity = 1\n"
       "[[material]]\nregion = 1\nconductivity = 2\n",
       "Error: <d>/problem.toml:9: material[2].region: region 1 is given by material[1] (line 5) too"},
      {"<mesh>regions = \"InputMesh/regions.dat\"\n[[material]]\nname = \"steel\"\nregion = 1\n"
       "conductivity = 1\n[[material]]\nname = \"steel\"\nregion = 2\nconductivity = 2\n",
       "Error: <d>/problem.toml:10: material[2].name: \"steel\" is the name of material[1] (line 5) too"},
      {"<mesh>regions = \"InputMesh/regions.dat\"\n[[material]]\nregion = 1\nconductivity = 1\nk = 2\n",
       "Error: <d>/problem.toml:8: material[1].k: unknown key (known here: name, region, "
       "conductivity, source)"},
      // Groups.
      {"<mesh>[dirichlet]\nname = \"left\"\n",
       "Error: <d>/problem.toml:4: dirichlet: expected [[dirichlet]] tables, one a group"},
      {"<mesh>[[dirichlet]]\nnodes = \"InputMesh/left.dat\"\nvalue = 0\n",
       "Error: <d>/problem.toml:4: dirichlet[1].name: missing: every group has a name"},
      {"<mesh>[[dirichlet]]\nname = \"a\\nb\"\n",
       "Error: <d>/problem.toml:5: dirichlet[1].name: a name holds no line break or control character"},
      {"<mesh>[[dirichlet]]\nname = \"left\"\nvalue = 0\n",
       "Error: <d>/problem.toml:4: dirichlet[1].nodes: missing: the node list file"},
      {"<mesh>[[dirichlet]]\nname = \"left\"\nnodes = \"InputMesh/left.dat\"\n",
       "Error: <d>/problem.toml:4: dirichlet[1].value: missing: a number or an expression (or a "
       "second column of values in the node list)"},
      {"<mesh>[[dirichlet]]\nname = \"left\"\nnodes = \"InputMesh/left_values.dat\"\nvalue = 3\n",
       "Error: <d>/problem.toml:7: dirichlet[1].value: the second column of "
       "InputMesh/left_values.dat gives the values: leave value out"},
      {"<mesh>[[dirichlet]]\nname = \"left\"\nnodes = \"InputMesh/nodes.dat\"\nvalue = 0\n",
       "Error: <d>/problem.toml:6: dirichlet[1].nodes: cannot open InputMesh/nodes.dat: No such "
       "file or directory"},
      {"<mesh>[[dirichlet]]\nname = \"left\"\nnodes = \"InputMesh/empty.dat\"\nvalue = 0\n",
       "Error: <d>/problem.toml:6: dirichlet[1].nodes: InputMesh/empty.dat is empty: a group needs "
       "at least one node"},
      {"<mesh>[[dirichlet]]\nname = \"left\"\nnodes = \"InputMesh/three.dat\"\nvalue = 0\n",
       "Error: <d>/InputMesh/three.dat line 1: expected 1 number, found 3"},
      {"<mesh>[[dirichlet]]\nname = \"left\"\nnodes = \"InputMesh/left.dat\"\nvalue = [0]\n",
       "Error: <d>/problem.toml:7: dirichlet[1].value: expected a number or an expression string, "
       "found an array"},
      {"<mesh><left>[[flux]]\nname = \"left\"\nedges = \"InputMesh/right.dat\"\nvalue = 1\n",
       "Error: <d>/problem.toml:9: flux[1].name: \"left\" is the name of dirichlet[1] (line 4) too"},
      {"<mesh>[[flux]]\nname = \"in\"\nedges = \"InputMesh/left.dat\"\nvalue = 1\n",
       "Error: <d>/InputMesh/left.dat line 1: expected 2 numbers, found 1"},
      {"<mesh>[[flux]]\nname = \"in\"\nedges = \"InputMesh/empty.dat\"\nvalue = 1\n",
       "Error: <d>/problem.toml:6: flux[1].edges: InputMesh/empty.dat is empty: a group needs at "
       "least one edge"},
      {"<mesh>[[flux]]\nname = \"in\"\nfaces = \"InputMesh/right.dat\"\nvalue = 1\n",
       "Error: <d>/problem.toml:6: flux[1].faces: a tri_linear mesh has boundary edges: name the "
       "edge file with edges"},
      {"<mesh>[[flux]]\nname = \"in\"\nedges = \"InputMesh/right.dat\"\n",
       "Error: <d>/problem.toml:4: flux[1].value: missing: a number or an expression: k du/dn "
       "along the outward normal"},
      {"<mesh>[[flux]]\nname = \"in\"\nedges = \"InputMesh/right.dat\"\nvalue = 1\nh = 2\n",
       "Error: <d>/problem.toml:8: flux[1].h: unknown key (known here: name, edges, faces, value)"},
      {"<mesh>[[robin]]\nname = \"air\"\nedges = \"InputMesh/top.dat\"\nh = -1\nu_ext = 20\n",
       "Error: <d>/problem.toml:7: robin[1].h: h must be 0 or more (k du/dn = -h (u - u_ext)), found -1"},
      {"<mesh>[[robin]]\nname = \"air\"\nedges = \"InputMesh/top.dat\"\nh = 1\n",
       "Error: <d>/problem.toml:4: robin[1].u_ext: missing: the outside value u_ext (k du/dn = -h "
       "(u - u_ext))"},
      {"<mesh>[[robin]]\nname = \"air\"\nedges = \"InputMesh/top.dat\"\nvalue = 1\n",
       "Error: <d>/problem.toml:7: robin[1].value: unknown key (known here: name, edges, faces, h, u_ext)"},
      // A three-dimensional mesh has faces.
      {"[mesh]\nkind = \"tet_linear\"\nnodes = \"InputMesh/Tri_Lin_Nodes.dat\"\n"
       "elements = \"InputMesh/Tri_Lin_Elements.dat\"\n[[flux]]\nname = \"in\"\nedges = "
       "\"InputMesh/right.dat\"\nvalue = 1\n",
       "Error: <d>/problem.toml:7: flux[1].edges: a tet_linear mesh has boundary faces: name the "
       "face file with faces"},
      {"[mesh]\nkind = \"tet_linear\"\nnodes = \"InputMesh/Tri_Lin_Nodes.dat\"\n"
       "elements = \"InputMesh/Tri_Lin_Elements.dat\"\n[[flux]]\nname = \"in\"\nfaces = "
       "\"InputMesh/right.dat\"\nvalue = 1\n",
       "Error: <d>/InputMesh/right.dat line 1: expected 3 numbers, found 2"},
  };
  for (const BadFile& c : cases) {
    const std::string text = expand(c.text);
    // The whole line must match, not just a part of it. EXPECT lets the remaining rows run after a
    // mismatch, and the expanded text is printed because the marks hide the real line numbers.
    EXPECT_EQ(error_of(text), c.error) << text;
  }
}

TEST_F(ProblemFiles, AFullFileGivesEveryEntry) {
  // Tables of different kinds are interleaved on purpose, to check both the order of the entries
  // and their numbering. Adding or removing a line here shifts the expected line numbers below: 19
  // for the source of the second material and 27 for the second [[dirichlet]].
  const Problem p = read(
      "rules = \"classic\"\n"
      "[mesh]\nkind = \"tri_linear\"\nnodes = \"InputMesh/Tri_Lin_Nodes.dat\"\n"
      "elements = \"InputMesh/Tri_Lin_Elements.dat\"\nregions = \"InputMesh/regions.dat\"\n"
      "[[material]]\nname = \"steel\"\nregion = 1\nconductivity = 50\n"
      "[[robin]]\nname = \"air\"\nedges = \"InputMesh/top.dat\"\nh = \"2*x\"\nu_ext = 20\n"
      "[[material]]\nregion = 2\nconductivity = [[400.0, 1.0], [1.0, 380.0]]\nsource = \"x*y\"\n"
      "[[dirichlet]]\nname = \"left\"\nnodes = \"InputMesh/left_values.dat\"\n"
      "[[flux]]\nname = \"heater\"\nedges = \"InputMesh/right.dat\"\nvalue = -5\n"
      "[[dirichlet]]\nname = \"corner\"\nnodes = \"InputMesh/left.dat\"\nvalue = \"20+30*x\"\n"
      "[[flux]]\nname = \"out\"\nedges = \"InputMesh/right.dat\"\nvalue = \"-2*pi\"\n");
  const std::string d = dir_.path().string();
  EXPECT_EQ(p.rules, Problem::Rules::Classic);
  // The name is a C string, so EXPECT_STREQ compares the characters where EXPECT_EQ would compare
  // pointers.
  EXPECT_STREQ(p.kind->name, "tri_linear");
  // The file gives this path relative to itself; the reader puts the folder of problem.toml in
  // front.
  EXPECT_EQ(p.nodes_path, d + "/InputMesh/Tri_Lin_Nodes.dat");
  EXPECT_EQ(p.elements_path, d + "/InputMesh/Tri_Lin_Elements.dat");
  EXPECT_EQ(p.regions_path, d + "/InputMesh/regions.dat");

  // ASSERT stops the test here if the count is wrong, since the lines below index the vector.
  ASSERT_EQ(p.materials.size(), 2u);
  EXPECT_EQ(p.materials[0].name, "steel");
  EXPECT_EQ(p.materials[0].region, 1);
  EXPECT_FALSE(p.materials[0].conductivity.is_tensor);
  EXPECT_EQ(p.materials[0].conductivity.scalar.constant, 50.0);
  // The first material gives no source, and the default is a constant 0 rather than an empty
  // expression.
  EXPECT_EQ(p.materials[0].source.kind, ValueSpec::Kind::Constant);
  EXPECT_EQ(p.materials[0].source.constant, 0.0);
  // A material may go without a name, unlike a group, where a missing name is an error.
  EXPECT_EQ(p.materials[1].name, "");
  EXPECT_TRUE(p.materials[1].conductivity.is_tensor);
  EXPECT_EQ(p.materials[1].conductivity.tensor(0, 1), 1.0);
  EXPECT_EQ(p.materials[1].conductivity.tensor(1, 1), 380.0);
  EXPECT_EQ(p.materials[1].source.expression, "x*y");
  // Numbers in key names start at 1 and count tables of the same kind only, so the entry at index
  // 1 is material[2] even though a [[robin]] stands between the two.
  EXPECT_EQ(p.materials[1].source.key.name, "material[2].source");
  EXPECT_EQ(p.materials[1].source.key.line, 19);

  // The groups in the order of the file, whatever their kind.
  ASSERT_EQ(p.groups.size(), 5u);
  EXPECT_EQ(p.groups[0].name, "air");
  EXPECT_EQ(p.groups[0].kind, GroupKind::Robin);
  EXPECT_EQ(p.groups[0].h.expression, "2*x");
  EXPECT_EQ(p.groups[0].u_ext.constant, 20.0);
  // Rows keep the node numbers as the file has them, counted from 1 and stored as doubles.
  // finished() turns Eigen's comma initializer into a matrix that can be compared.
  EXPECT_EQ(p.groups[0].rows, (Eigen::MatrixXd(1, 2) << 3, 4).finished());
  EXPECT_EQ(p.groups[1].name, "left");
  // No value key is given, so the kind comes from the second column of the node list; the values
  // themselves stay in the second column of rows.
  EXPECT_EQ(p.groups[1].value.kind, ValueSpec::Kind::PerNode);
  EXPECT_EQ(p.groups[1].rows, (Eigen::MatrixXd(2, 2) << 1, 20, 4, 25.5).finished());
  EXPECT_EQ(p.groups[2].name, "heater");
  EXPECT_EQ(p.groups[2].kind, GroupKind::Flux);
  EXPECT_EQ(p.groups[2].value.constant, -5.0);
  // Third among the groups but the first [[flux]], so its key is flux[1]: the position in groups
  // and the number in the key are independent.
  EXPECT_EQ(p.groups[2].key.name, "flux[1]");
  EXPECT_EQ(p.groups[3].key.name, "dirichlet[2]");
  // The line of a group's key is that of its [[dirichlet]] header, not of its first entry.
  EXPECT_EQ(p.groups[3].key.line, 27);
  EXPECT_EQ(p.groups[3].value.kind, ValueSpec::Kind::Expression);
  EXPECT_EQ(p.groups[3].value.expression, "20+30*x");
  EXPECT_EQ(p.groups[3].rows, (Eigen::MatrixXd(2, 1) << 1, 4).finished());
  EXPECT_EQ(p.groups[3].path, d + "/InputMesh/left.dat");
  // Checked with ASSERT because the next line dereferences it.
  ASSERT_TRUE(p.groups[3].value.parsed);
  // 20 + 30 * 0.5 = 35, with every step exact in double, so plain equality is enough.
  EXPECT_EQ(p.groups[3].value.parsed->evaluator()(0.5, 0.0), 35.0);
  // An expression that does not depend on the point is a constant.
  EXPECT_EQ(p.groups[4].value.kind, ValueSpec::Kind::Constant);
  // Compares to within a few units in the last place, as the product with pi is rounded.
  EXPECT_DOUBLE_EQ(p.groups[4].value.constant, -2 * M_PI);
  // The text is kept beside the constant it was reduced to.
  EXPECT_EQ(p.groups[4].value.expression, "-2*pi");
}

// Defaults: standard rules, one material of conductivity 1 and no source, no group; paths
// relative to a problem file in the working folder stay as written.
TEST_F(ProblemFiles, DefaultsAndPathsBesideTheWorkingFolder) {
  // The conductivity has to come before kMesh: after the [mesh] header it would be read as
  // mesh.conductivity, an unknown key.
  write_text(dir_ / "problem.toml", "conductivity = \"1+x\"\n" + kMesh);
  const fs::path here = fs::current_path();
  // The working folder belongs to the whole process, so it must be put back before anything can
  // leave the test; otherwise later tests would run from this folder.
  fs::current_path(dir_.path());
  Problem p;
  // EXPECT_NO_THROW records a failure and carries on, so the line that restores the folder is
  // reached even when reading throws. p is declared outside the macro so that the checks below can
  // use it.
  EXPECT_NO_THROW(p = read_problem("problem.toml"));
  fs::current_path(here);
  EXPECT_EQ(p.rules, Problem::Rules::Standard);
  // A bare file name has no folder part, so nothing is put in front, not even "./".
  EXPECT_EQ(p.nodes_path, "InputMesh/Tri_Lin_Nodes.dat");
  EXPECT_FALSE(p.has_regions());
  ASSERT_EQ(p.materials.size(), 1u);
  // Without a regions file there is a single material, and its region is 0.
  EXPECT_EQ(p.materials[0].region, 0);
  // The expression depends on x, so it stays an expression and is not reduced to a constant.
  EXPECT_EQ(p.materials[0].conductivity.scalar.expression, "1+x");
  EXPECT_EQ(p.materials[0].source.constant, 0.0);
  EXPECT_TRUE(p.groups.empty());

  // A second reading with nothing but the mesh, since the first file set a conductivity and could
  // not show its default.
  const Problem plain = read(kMesh);
  EXPECT_EQ(plain.materials[0].conductivity.scalar.kind, ValueSpec::Kind::Constant);
  EXPECT_EQ(plain.materials[0].conductivity.scalar.constant, 1.0);
}

// Needs no files, so it uses plain TEST. The suite is named apart from ProblemFiles because
// GoogleTest does not allow TEST and TEST_F in one suite.
TEST(ProblemFile, MissingFileIsOneLine) {
  try {
    read_problem("/nonexistent/problem.toml");
    // Reached only if nothing was thrown; without it, a reader that accepted the missing file
    // would pass.
    FAIL();
  } catch (const InputError& error) {
    // The problem file itself could not be opened, so the message names its path with no line
    // number or key.
    EXPECT_STREQ(error.what(),
                 "Error: cannot open /nonexistent/problem.toml: No such file or directory");
  }
}

}  // namespace
