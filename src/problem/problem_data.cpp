/*
 * Turns a read problem file into what the numerics need on its mesh, and refuses data that do not
 * fit that mesh. Group files have to pass check_groups before dirichlet_values or BoundaryAssembly
 * runs, because those two index by the node numbers without testing them again. field_of joins the
 * halves: conductivities, sources, prescribed values, fluxes and Robin data become ScalarFields
 * there, each carrying the front of its own error line. Dirichlet values stay in the user's
 * numbering, while BoundaryAssembly converts edges to the run's numbering before it integrates
 * them.
 */
#include "problem_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include "element.h"
#include "element_kinds.h"
#include "input_error.h"
#include "invariant.h"
#include "mesh_check.h"
#include "neumann.h"
#include "read_data.h"

namespace {

// Nine significant digits keep messages short: 20.0 prints as "20" and 1.0/3 as "0.333333333". The
// longest such text, sign and three-digit exponent included, takes 16 characters, so the buffer
// has room to spare.
std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string group_label(const BoundaryGroup& group) {
  return group.key.name + " \"" + group.name + "\"";
}

}  // namespace

// Gives, for example, "Error: plate.toml:12: dirichlet[1].value"; the caller appends ": " and what
// is wrong.
std::string where_of(const Problem& problem, const ProblemKey& key) {
  return "Error: " + problem.file + ":" + std::to_string(key.line) + ": " + key.name;
}

// A PerNode value also ends up in the constant branch. Its field then holds only the spec's
// constant, so dirichlet_values takes such values from the rows of the group and not from the
// field.
ScalarField field_of(const Problem& problem, const ValueSpec& value) {
  if (value.kind == ValueSpec::Kind::Expression && value.parsed)
    return ScalarField(*value.parsed, where_of(problem, value.key));
  return ScalarField(value.constant, where_of(problem, value.key));
}

std::vector<int> element_materials(const Problem& problem, int n_elements,
                                   std::vector<int>& region, int threads) {
  // Cleared first, so without a regions file the caller gets an empty region list together with
  // material 0 for each element.
  region.clear();
  if (!problem.has_regions()) return std::vector<int>(static_cast<std::size_t>(n_elements), 0);
  const std::string& label = problem.regions_path;
  const std::string text = read_input_file(label, label);
  const int rows = count_lines(text);
  // The line count is compared before parsing, so a file of the wrong length is reported as such
  // and the matrix below has exactly one row an element.
  if (rows != n_elements)
    throw InputError("Error: " + label + ": " + std::to_string(rows) + " lines, but " +
                     problem.elements_path + " has " + std::to_string(n_elements) +
                     " elements: one region number a line, one line an element");
  // One parsing part for each started mebibyte, but no more than the threads given: 3.5 MiB of
  // text gives 4 parts with 8 threads and 2 with 2. The +1 keeps at least one part for a short
  // file.
  const int parts =
      static_cast<int>(std::min<std::size_t>(std::max(threads, 1), text.size() / (1 << 20) + 1));
  const Eigen::MatrixXd numbers = parse_matrix(text, rows, 1, label, parts);
  // emplace keeps the first entry of a key, so if two materials had the same region number the
  // earlier one would be used.
  std::unordered_map<long long, int> material_of_region;
  for (std::size_t m = 0; m < problem.materials.size(); ++m)
    material_of_region.emplace(problem.materials[m].region, static_cast<int>(m));
  std::vector<int> material(static_cast<std::size_t>(n_elements));
  region.resize(static_cast<std::size_t>(n_elements));
  // The last lookup is kept: regions come in runs of the same number.
  long long last_region = std::numeric_limits<long long>::min();
  int last_material = -1;
  for (int e = 0; e < n_elements; ++e) {
    // The number was parsed as a double, so 2.5 and NaN fail the first test (NaN differs from
    // everything) and infinity or 3e9 the second. What passes fits an int, which both casts below
    // rely on.
    const double r = numbers(e, 0);
    if (r != std::floor(r) || std::abs(r) > 2147483647.0)
      throw InputError("Error: " + label + " line " + std::to_string(e + 1) + ": region " +
                       number_text(r) + " is not a whole number");
    const auto key = static_cast<long long>(r);
    if (key != last_region) {
      const auto found = material_of_region.find(key);
      if (found == material_of_region.end())
        throw InputError("Error: " + label + " line " + std::to_string(e + 1) + ": region " +
                         std::to_string(key) + " has no [[material]] in " + problem.file);
      last_region = key;
      last_material = found->second;
    }
    material[static_cast<std::size_t>(e)] = last_material;
    region[static_cast<std::size_t>(e)] = static_cast<int>(key);
  }
  return material;
}

// Materials keep the order of problem.materials, because the entries of material_of are indices
// into that list.
DomainData domain_data(const Problem& problem, std::vector<int> material_of) {
  DomainData data;
  data.dimension = problem.dimension();
  for (const Material& m : problem.materials) {
    MaterialData material;
    const ConductivitySpec& k = m.conductivity;
    if (k.is_tensor) {
      material.conductivity.is_tensor = true;
      material.conductivity.tensor = k.tensor;
      // The scalar is filled for a tensor as well: a constant 1 with the conductivity's key.
      material.conductivity.scalar = ScalarField(1.0, where_of(problem, k.key));
    } else {
      // The problem is const, so a copy gets the fallback key. Without one, a message about an
      // entry that has no key would have no name in it.
      ValueSpec scalar = k.scalar;
      if (scalar.key.name.empty()) scalar.key = {"conductivity", 0};
      material.conductivity.scalar = field_of(problem, scalar);
    }
    ValueSpec source = m.source;
    // A source without a key borrows its material's: under "material[2]" it is reported as
    // "material[2].source" at the line of that header. For the whole mesh, whose material has no
    // key, it is plain "source".
    if (source.key.name.empty()) source.key = {m.key.name.empty() ? "source" : m.key.name + ".source", m.key.line};
    material.source = field_of(problem, source);
    data.materials.push_back(std::move(material));
  }
  data.material_of = std::move(material_of);
  return data;
}

namespace {

// check_groups with check(rows, n, path) the check that the edges or faces are an element's.
template <class CheckSides>
void check_group_files(const Problem& problem, int n_nodes, int threads, CheckSides&& check) {
  for (const BoundaryGroup& group : problem.groups) {
    const Eigen::MatrixXd& rows = group.rows;
    const int n = static_cast<int>(rows.rows());
    if (group.kind == GroupKind::Dirichlet) {
      // Only column 0 holds node numbers. With values per node, column 1 holds temperatures or the
      // like, which must not be tested as node numbers.
      check_node_numbers(rows.leftCols(1), n, n_nodes, group.path, threads);
      continue;
    }
    // Every column is a node number here. The range check comes before the side check, so that the
    // latter only gets nodes that exist.
    check_node_numbers(rows, n, n_nodes, group.path, threads);
    check(rows, n, group.path);
  }
}

}  // namespace

void check_groups(const Problem& problem, const Eigen::MatrixXd& T, int n_elements, int n_nodes,
                  int threads) {
  // The lambda picks edges or faces by dimension, and the walk over the groups is shared with the
  // overload below.
  check_group_files(problem, n_nodes, threads,
                    [&](const Eigen::MatrixXd& rows, int n, const std::string& path) {
                      if (problem.dimension() == 2)
                        check_boundary_edges(T, n_elements, rows, n, path, threads);
                      else
                        check_boundary_faces(T, n_elements, rows, n, path, threads);
                    });
}

void check_groups(const Problem& problem, const ElementIndices& elements, int n_nodes,
                  int threads) {
  check_group_files(problem, n_nodes, threads,
                    [&](const Eigen::MatrixXd& rows, int n, const std::string& path) {
                      if (problem.dimension() == 2)
                        check_boundary_edges(elements, rows, n, path, threads);
                      else
                        check_boundary_faces(elements, rows, n, path, threads);
                    });
}

DirichletValues dirichlet_values(const Problem& problem, const Eigen::MatrixXd& X) {
  DirichletValues out;
  const auto n_nodes = static_cast<std::size_t>(X.rows());
  // Maps a node to its place in the output, -1 while it is not listed. This finds a repeated node
  // in one step, however many groups there are.
  std::vector<int> slot(n_nodes, -1);  // index in out.nodes
  const int d = static_cast<int>(X.cols());
  for (std::size_t g = 0; g < problem.groups.size(); ++g) {
    const BoundaryGroup& group = problem.groups[g];
    if (group.kind != GroupKind::Dirichlet) continue;
    const ScalarField field = field_of(problem, group.value);
    ScalarField::Evaluator at(field);
    for (Eigen::Index r = 0; r < group.rows.rows(); ++r) {
      // File numbers count from 1 and the rows of X from 0: node 7 in the file is row 6.
      const int node = static_cast<int>(group.rows(r, 0) - 1.0);
      double value;
      if (group.value.kind == ValueSpec::Kind::PerNode) {
        value = group.rows(r, 1);
      } else if (field.is_constant()) {
        value = field.value();
      } else {
        // Coordinates that the mesh lacks stay 0, so a plane problem evaluates its expressions at
        // z = 0.
        double x[3] = {0.0, 0.0, 0.0};
        for (int c = 0; c < d && c < 3; ++c) x[c] = X(node, c);
        value = at(x);
      }
      // A reference, so that the assignment below records the new place in slot itself.
      int& s = slot[static_cast<std::size_t>(node)];
      if (s < 0) {
        s = static_cast<int>(out.nodes.size());
        out.nodes.push_back(node);
        out.values.push_back(value);
        out.owner.push_back(static_cast<int>(g));
      } else if (out.values[static_cast<std::size_t>(s)] != value) {
        const BoundaryGroup& first = problem.groups[static_cast<std::size_t>(out.owner[static_cast<std::size_t>(s)])];
        throw InputError("Error: " + group.path + " line " + std::to_string(r + 1) + ": node " +
                         std::to_string(node + 1) + " is held at " + number_text(value) + " by " +
                         group_label(group) + " and at " +
                         number_text(out.values[static_cast<std::size_t>(s)]) + " by " +
                         group_label(first) + " (" + problem.file + ":" +
                         std::to_string(first.key.line) + ")");
      }
    }
  }
  return out;
}

namespace {

// The classic line element's tables as a rule's.
RuleTables classic_line_tables(const ElementKind& kind) {
  // The points must be stored before N and dN, which are evaluated at them.
  const std::unique_ptr<element> line = create_elementBC().element_usedBC(kind.line_element);
  RuleTables t;
  t.gauss_weights = line->set_values();
  t.gauss_coords = line->Gauss_points();
  t.N = line->shape_functions(t.gauss_coords);
  t.dN = line->shape_functions_derivatives(t.gauss_coords);
  return t;
}

// Decides which set of tables a group is integrated on. Per-node values count as not varying.
bool varies(const ValueSpec& value) { return value.kind == ValueSpec::Kind::Expression; }

}  // namespace

// Only references to the problem and X_run are kept, and the bare pointer new_index, so all three
// must outlive this object. A null new_index means that the run uses the user's numbering.
BoundaryAssembly::BoundaryAssembly(const Problem& problem, const Eigen::MatrixXd& X_run,
                                   const Eigen::VectorXi* new_index)
    : problem_(problem),
      X_(X_run),
      new_index_(new_index),
      classic_(problem.rules == Problem::Rules::Classic) {
  const int nodes = boundary_nodes(*problem.kind);
  const bool face = problem.dimension() == 3;
  // The classic rules have one table set for edges, so both members get it and tables_for needs no
  // special case. Faces use the standard tables under either set of rules.
  if (classic_ && !face) {
    constant_tables_ = classic_line_tables(*problem.kind);
    varying_tables_ = constant_tables_;
  } else {
    constant_tables_ = boundary_tables(nodes, face, false);
    varying_tables_ = boundary_tables(nodes, face, true);
  }
}

const RuleTables& BoundaryAssembly::tables_for(bool varying) const {
  return varying ? varying_tables_ : constant_tables_;
}

Eigen::MatrixXd BoundaryAssembly::edges_in_run_numbers(const BoundaryGroup& group) const {
  if (new_index_ == nullptr) return group.rows;
  const Eigen::VectorXi& index = *new_index_;
  // The index is 0-based on both sides, while edges stay 1-based. If index(4) is 9, the user's
  // node 5 becomes 10.
  return group.rows.unaryExpr([&](double k) { return index(static_cast<int>(k - 1.0)) + 1.0; });
}

void BoundaryAssembly::refuse_beyond_range(const BoundaryGroup& group, const Eigen::MatrixXd& edges,
                                           const RuleTables& tables, double measure) const {
  // An ordinary measure ends the check at once, so the search for the offending row is made only
  // after a NaN. Rows keep the file's order, so row + 1 is the line to report.
  if (!std::isnan(measure)) return;
  const Eigen::Index row = first_beyond_range(X_, edges, tables);
  if (row < 0) return;
  throw InputError("Error: " + group.path + " line " + std::to_string(row + 1) + ": the " +
                   (problem_.dimension() == 3 ? "face's area" : "edge's length") +
                   " lies beyond the range of double precision numbers");
}

BoundaryTerms BoundaryAssembly::add(Eigen::MatrixXd* K_dense, Eigen::SparseMatrix<double>* K_sparse,
                                    Eigen::VectorXd& f) const {
  BoundaryTerms terms;
  const std::size_t n_groups = problem_.groups.size();
  // NaN marks "no value": a Dirichlet group keeps it in both lists, and a Robin group keeps it in
  // flux, which robin_flux computes once u is known.
  terms.flux.assign(n_groups, std::numeric_limits<double>::quiet_NaN());
  terms.length.assign(n_groups, std::numeric_limits<double>::quiet_NaN());
  // Flags by node, so a node shared by several Robin edges or groups enters robin_nodes once, in
  // ascending order.
  std::vector<char> held(static_cast<std::size_t>(X_.rows()), 0);
  for (std::size_t g = 0; g < n_groups; ++g) {
    const BoundaryGroup& group = problem_.groups[g];
    if (group.kind == GroupKind::Dirichlet) continue;
    const Eigen::MatrixXd edges = edges_in_run_numbers(group);
    if (group.kind == GroupKind::Flux) {
      const bool varying = varies(group.value);
      const RuleTables& tables = tables_for(varying);
      terms.length[g] = boundary_measure(X_, edges, tables);
      refuse_beyond_range(group, edges, tables, terms.length[g]);
      if (classic_ && !varying && problem_.dimension() == 2) {
        // The classic inlet's and outlet's integral, to its bits.
        LineTables line{tables.gauss_weights, tables.gauss_coords, tables.N};
        // The group gets its own zero vector because its total is read from the sum. Summed from f
        // directly, it would include the loads of earlier groups and the source.
        Eigen::VectorXd group_f = Eigen::VectorXd::Zero(f.size());
        integrate_flux(X_, edges, static_cast<int>(edges.rows()), line, group.value.constant,
                       group_f);
        terms.flux[g] = group_f.sum();
        f += group_f;
        continue;
      }
      // The nodal loads of an edge or face add up to its integral, as the shape functions sum to
      // one, so adding up fe gives the group's flux.
      double total = 0.0;
      flux_terms(X_, edges, tables, field_of(problem_, group.value),
                 [&](Eigen::Index, const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe,
                     const Eigen::MatrixXd&) {
                   for (Eigen::Index i = 0; i < nodes.size(); ++i) {
                     f(nodes(i)) += fe(i);
                     total += fe(i);
                   }
                 });
      terms.flux[g] = total;
      continue;
    }
    // One expression in either h or u_ext is enough to need the tables for varying data.
    const bool varying = varies(group.h) || varies(group.u_ext);
    const RuleTables& tables = tables_for(varying);
    terms.length[g] = boundary_measure(X_, edges, tables);
    refuse_beyond_range(group, edges, tables, terms.length[g]);
    const ScalarField h = field_of(problem_, group.h);
    // h is checked before any of this group's terms reach K or f.
    check_robin_h(h);
    robin_terms(X_, edges, tables, h, field_of(problem_, group.u_ext),
                [&](Eigen::Index, const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe,
                    const Eigen::MatrixXd& Ke) {
                  // A positive diagonal entry means that h acts at the node. A group with h = 0
                  // adds no held nodes.
                  for (Eigen::Index i = 0; i < nodes.size(); ++i)
                    if (Ke(i, i) > 0.0) held[static_cast<std::size_t>(nodes(i))] = 1;
                  // The caller passes one matrix: K_sparse is dereferenced whenever K_dense is
                  // null, so both must not be null.
                  if (K_dense != nullptr)
                    add_terms(*K_dense, f, nodes, fe, Ke);
                  else
                    add_terms(*K_sparse, nullptr, f, nodes, fe, Ke);
                });
  }
  for (std::size_t i = 0; i < held.size(); ++i)
    if (held[i]) terms.robin_nodes.push_back(static_cast<int>(i));
  return terms;
}

double BoundaryAssembly::robin_flux(std::size_t g, const Eigen::VectorXd& u) const {
  const BoundaryGroup& group = problem_.groups[g];
  FEM_INVARIANT(group.kind == GroupKind::Robin);
  // The same choice of tables as in add, so the heat is integrated on the rule that built the
  // group's terms.
  const bool varying = varies(group.h) || varies(group.u_ext);
  // The leading :: reaches the free function, which this member's name would otherwise hide.
  return ::robin_flux(X_, edges_in_run_numbers(group), tables_for(varying),
                      field_of(problem_, group.h), field_of(problem_, group.u_ext), u);
}
