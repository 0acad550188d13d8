/*
 * Turns a user's formula into something that can be evaluated quickly at many points. The
 * constructor rejects blank text and assignments, has muParser parse the text as written so that
 * error positions match what the user typed, then stores a second form in which squares of
 * parenthesised terms are function calls. Each call of evaluator() builds a separate parser from
 * that second form, with its own coordinates. Parsing in both places runs under one mutex, while
 * evaluation takes no lock.
 */
#include "expression.h"

#include <muParser.h>

#include <cmath>
#include <mutex>
#include <sstream>

namespace {

// Parsing touches muParser's shared tables; evaluation touches only the parser's own state.
std::mutex parse_mutex;

constexpr const char* kVariables[] = {"x", "y", "z"};

constexpr const char* kSquare = "_sq";
double square(double v) { return v * v; }

// A parser of `text` whose variables are x[0 .. dimension - 1]; throws muParser's error.
void set_up(mu::Parser& parser, const std::string& text, int dimension, double* x,
            bool with_square = false) {
  // Defined only for rewritten text, so a user who types _sq gets the unknown name error.
  if (with_square) parser.DefineFun(kSquare, square);
  parser.ClearConst();  // muParser's own names (_pi, _e) are not ours
  parser.DefineConst("pi", M_PI);
  parser.DefineConst("e", M_E);
  // The parser keeps the address of each variable, so x must outlive it and stay in place.
  for (int d = 0; d < dimension; ++d) parser.DefineVar(kVariables[d], &x[d]);
  parser.SetExpr(text);
}

std::string describe(const mu::Parser::exception_type& error, const std::string& text) {
  // Counts from 1 and stays within 1 to size + 1: an error at the end of "2+" is reported at
  // position 3.
  const long position = std::max<long>(1, std::min<long>(long(error.GetPos()) + 1,
                                                         long(text.size()) + 1));
  if (error.GetCode() == mu::ecUNASSIGNABLE_TOKEN)
    return "unknown name \"" + error.GetToken() + "\" at position " + std::to_string(position);
  std::string message = error.GetMsg();
  // muParser's own position is cut off, since the returned message already states one.
  for (const char* tail : {" found at position", " at position"}) {
    const auto at = message.find(tail);
    if (at != std::string::npos) message.erase(at);
  }
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  if (!message.empty()) message[0] = char(std::tolower(static_cast<unsigned char>(message[0])));
  return "syntax error at position " + std::to_string(position) + ": " + message;
}

// The first '=' that is not part of ==, <=, >= or !=: muParser would take it as an assignment
// to a variable. npos when there is none.
std::size_t assignment(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') continue;
    const bool after_comparison = i > 0 && std::string("=<>!").find(text[i - 1]) != std::string::npos;
    const bool before_equal = i + 1 < text.size() && text[i + 1] == '=';
    // Both signs of == are skipped together: "x==1" passes, "x=1" returns 1.
    if (before_equal) {
      ++i;
      continue;
    }
    if (!after_comparison) return i;
  }
  return std::string::npos;
}

std::string format_number(double v) {
  if (std::isnan(v)) return "nan";  // without the sign bit's "-nan"
  std::ostringstream out;
  out.precision(6);
  out << v;
  return out.str();
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// Works on one caret at a time: "2*(x+1)^2" has its caret at 7, the base "(x+1)" starts at 2, and
// the result is "2*_sq((x+1))".
std::string squares_as_products(const std::string& text) {
  std::string out = text;
  // From the right, so that positions to the left stay valid.
  for (std::size_t caret = out.rfind('^'); caret != std::string::npos;
       caret = caret == 0 ? std::string::npos : out.rfind('^', caret - 1)) {
    std::size_t two = caret + 1;
    while (two < out.size() && out[two] == ' ') ++two;
    if (two >= out.size() || out[two] != '2') continue;
    std::size_t after = two + 1;
    if (after < out.size() && (std::isalnum(static_cast<unsigned char>(out[after])) ||
                               out[after] == '.' || out[after] == '_'))
      continue;  // 2.5, 21, 2e3: not the square
    std::size_t next = after;
    while (next < out.size() && out[next] == ' ') ++next;
    if (next < out.size() && out[next] == '^') continue;  // a^2^3 is a^(2^3)
    std::size_t close = caret;
    while (close > 0 && out[close - 1] == ' ') --close;
    if (close == 0 || out[close - 1] != ')') continue;
    --close;
    int depth = 0;
    std::size_t open = close + 1;
    // Walks left from the closing parenthesis to its partner; depth stays above zero if the text
    // runs out first.
    while (open > 0) {
      --open;
      if (out[open] == ')') ++depth;
      if (out[open] == '(' && --depth == 0) break;
    }
    if (depth != 0) continue;
    // Takes in a function name before the parenthesis, so "sin(x)^2" becomes "_sq(sin(x))".
    std::size_t start = open;
    while (start > 0 && name_char(out[start - 1])) --start;
    const std::string base = out.substr(start, close + 1 - start);
    out.replace(start, after - start, std::string(kSquare) + "(" + base + ")");
    // Now the index of the call's closing parenthesis, so the next search covers the whole base
    // and finds nested squares.
    caret = start + std::string(kSquare).size() + 1 + base.size();  // on into the base
  }
  return out;
}

std::string format_point(const double* x, int dimension) {
  std::string s = "(";
  for (int d = 0; d < dimension; ++d) s += (d ? ", " : "") + format_number(x[d]);
  return s + ")";
}

// Lives on the heap so that moving an Evaluator moves only the pointer and the addresses bound in
// the parser stay valid.
struct Expression::Evaluator::State {
  mu::Parser parser;
  double x[3] = {0.0, 0.0, 0.0};
  int dimension = 2;
};

Expression::Expression(const std::string& text, int dimension)
    : text_(text), dimension_(dimension == 3 ? 3 : 2) {
  bool blank = true;
  for (const char c : text) blank = blank && std::isspace(static_cast<unsigned char>(c));
  if (blank) throw ExpressionError("empty expression");
  const std::size_t equal = assignment(text);
  if (equal != std::string::npos)
    throw ExpressionError("syntax error at position " + std::to_string(equal + 1) +
                          ": unexpected \"=\"");
  mu::Parser parser;
  double x[3] = {0.0, 0.0, 0.0};
  std::lock_guard<std::mutex> lock(parse_mutex);
  try {
    set_up(parser, text, dimension_, x);
    value_ = parser.Eval();  // the full parse: every error shows here
    // Eval() returns just one value of a list such as "1,2", so the count is checked separately.
    if (parser.GetNumResults() != 1)
      throw ExpressionError("one value expected, the expression gives " +
                            std::to_string(parser.GetNumResults()));
    // Decided by the variables named, not by the value: "0*x" counts as varying.
    is_constant_ = parser.GetUsedVar().empty();
  } catch (const mu::Parser::exception_type& error) {
    throw ExpressionError(describe(error, text));
  }
  // A varying expression may fail at the origin, where it was just tried: "1/x" is accepted here
  // and is refused only at points where it is not finite.
  if (is_constant_ && !std::isfinite(value_))
    throw ExpressionError("gives " + format_number(value_));
  evaluated_ = text;
  const std::string rewritten = squares_as_products(text);
  if (rewritten != text) {
    try {
      mu::Parser check;
      set_up(check, rewritten, dimension_, x, true);
      check.Eval();
      evaluated_ = rewritten;
    } catch (const mu::Parser::exception_type&) {
      // Not reached; the text as written serves.
    }
  }
}

Expression::Evaluator Expression::evaluator() const {
  auto state = std::make_unique<Evaluator::State>();
  state->dimension = dimension_;
  std::lock_guard<std::mutex> lock(parse_mutex);
  try {
    set_up(state->parser, evaluated_, dimension_, state->x, evaluated_ != text_);
    // muParser parses at the first Eval(); doing that here, under the lock, leaves later calls
    // with evaluation only.
    state->parser.Eval();
  } catch (const mu::Parser::exception_type& error) {
    throw ExpressionError(describe(error, text_));  // parsed once already: not reached
  }
  return Evaluator(std::move(state));
}

// These members are defined here because unique_ptr needs the complete State to destroy it. A
// moved-from evaluator has no state and must not be called.
Expression::Evaluator::Evaluator(std::unique_ptr<State> state) : state_(std::move(state)) {}
Expression::Evaluator::Evaluator(Evaluator&&) noexcept = default;
Expression::Evaluator& Expression::Evaluator::operator=(Evaluator&&) noexcept = default;
Expression::Evaluator::~Evaluator() = default;

double Expression::Evaluator::operator()(double x, double y, double z) {
  State& s = *state_;
  // The parser reads these through the addresses bound in set_up; in the plane z is stored but
  // bound to no name.
  s.x[0] = x;
  s.x[1] = y;
  s.x[2] = z;
  double value = 0.0;
  try {
    value = s.parser.Eval();
  } catch (const mu::Parser::exception_type& error) {
    throw ExpressionError(error.GetMsg());  // muParser's run-time checks (none for doubles)
  }
  if (!std::isfinite(value))
    throw ExpressionError("gives " + format_number(value) + " at " +
                          format_point(s.x, s.dimension));
  return value;
}
