#pragma once
// A formula of the coordinates given by the user, such as "20+30*x" or
// "1000*exp(-((x-0.5)^2+(y-0.5)^2)/0.01)": parsed once, evaluated at many points, from many
// threads. Variables x, y (and z in three dimensions), constants pi and e, the functions and
// operators of muParser.
#include <array>
#include <memory>
#include <stdexcept>
#include <string>

// What is wrong with an expression, as the tail of an Error line: "unknown name "foo" at
// position 1", "gives inf at (0, 0.5)". The caller puts the file, the line and the key in front.
class ExpressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Expression {
 public:
  // Parses `text` with the variables of `dimension` (2: x, y; 3: x, y, z). Throws
  // ExpressionError for a syntax error or an unknown name (with the 1-based position in the
  // text), an empty text, an assignment, a list of several values, and a constant whose value
  // is not a finite number.
  Expression(const std::string& text, int dimension);

  const std::string& text() const { return text_; }
  int dimension() const { return dimension_; }
  // True when the value does not depend on the point ("2*pi", "1/3"); it is then value().
  bool is_constant() const { return is_constant_; }
  double value() const { return value_; }

  // The expression at points, for one thread: each thread makes its own (the parser keeps its
  // variables and stack in itself). It holds no reference to the Expression.
  class Evaluator {
   public:
    Evaluator(Evaluator&&) noexcept;
    Evaluator& operator=(Evaluator&&) noexcept;
    ~Evaluator();

    // The value at (x, y, z); z is ignored in the plane. Throws ExpressionError "gives nan at
    // (x, y)" where the value is not a finite number.
    double operator()(double x, double y, double z = 0.0);

   private:
    friend class Expression;
    struct State;
    explicit Evaluator(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  Evaluator evaluator() const;

 private:
  std::string text_;
  std::string evaluated_;  // text_ with its squares of parenthesised terms as products
  int dimension_;
  bool is_constant_ = false;
  double value_ = 0.0;
};

// `text` with every "(...)^2" and "f(...)^2" as a call of the square, which muParser otherwise
// takes to pow(): the same values in half the time. Other powers, and squares of a name or a
// number (which muParser itself multiplies out), are left as they are.
std::string squares_as_products(const std::string& text);

// "(0.25, 0.5)" or "(0.25, 0.5, 1)": a point as messages write it.
std::string format_point(const double* x, int dimension);
