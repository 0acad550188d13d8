// Expressions of the coordinates: values, constants, the refusals with their positions, points
// where the value is not a number, and evaluation from many threads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "expression.h"

namespace {

// The tests build an Expression from a text, take an Evaluator from it and call that with a point,
// comparing values or error messages with tables or with the same formula written in C++. Errors
// can come at two stages: the constructor throws for a text it refuses, the evaluator for a point
// where the result is not finite. refusal() covers the first stage by turning the exception into
// its message, and an empty string means the text was accepted.
std::string refusal(const std::string& text, int dimension = 2) {
  try {
    Expression expression(text, dimension);
  } catch (const ExpressionError& e) {
    return e.what();
  }
  return "";
}

TEST(Expression, ValuesAtPoints) {
  struct Case {
    const char* text;
    int dimension;
    double x, y, z, expected;
  };
  // Texts that name a coordinate must not count as constant. In the second case y = 7 goes unused
  // and the result is 20 + 30 * 0.5 = 35.
  const Case cases[] = {
      {"2*x+3*y", 2, 1.0, 2.0, 0.0, 8.0},
      {"20+30*x", 2, 0.5, 7.0, 0.0, 35.0},
      {"x^2-y^2", 2, 3.0, 2.0, 0.0, 5.0},
      {"sin(pi*x)*exp(y)", 2, 0.5, 1.0, 0.0, std::exp(1.0)},
      {"x*y*z", 3, 2.0, 3.0, 4.0, 24.0},
      {"x > 0.5 ? 1 : 2", 2, 0.7, 0.0, 0.0, 1.0},
      {"x <= 0.5 ? 1 : 2", 2, 0.7, 0.0, 0.0, 2.0},
  };
  for (const Case& c : cases) {
    const Expression expression(c.text, c.dimension);
    EXPECT_FALSE(expression.is_constant()) << c.text;
    EXPECT_DOUBLE_EQ(expression.evaluator()(c.x, c.y, c.z), c.expected) << c.text;
  }
}

// Squares of parenthesised terms are evaluated as products: the same values, to the bit.
TEST(Expression, SquaresAreProducts) {
  struct Case {
    const char* text;
    const char* rewritten;
  };
  // Only a closing parenthesis followed by an exponent of exactly 2 is rewritten, and a function
  // name before the parenthesis goes into the product. In 2.5, 21 and 2e1 the 2 merely starts a
  // longer number, and in (x)^2^3 another power follows, so these stay as written.
  const Case cases[] = {
      {"1000*exp(-((x-0.5)^2+(y-0.5)^2)/0.01)", "1000*exp(-(_sq((x-0.5))+_sq((y-0.5)))/0.01)"},
      {"sin(x) ^ 2 + cos(y)^2", "_sq(sin(x)) + _sq(cos(y))"},
      {"-(x+y)^2", "-_sq((x+y))"},
      {"((x)^2)^2", "_sq((_sq((x))))"},
      {"(x)^2^3", "(x)^2^3"},
      {"(x)^2.5 + (y)^21 + (x)^2e1", "(x)^2.5 + (y)^21 + (x)^2e1"},
      {"x^2 + 3^2 + (x)^3", "x^2 + 3^2 + (x)^3"},
  };
  for (const Case& c : cases) EXPECT_EQ(squares_as_products(c.text), c.rewritten) << c.text;
  // The values of a rewritten expression are those of the powers.
  Expression::Evaluator f = Expression("(x-0.5)^2 + sin(y)^2", 2).evaluator();
  // Compared without a tolerance. 1e150 squares to about 1e300, large but still finite, so the
  // evaluator does not throw.
  for (double x : {0.3, -1.7, 0.51, 1e150})
    EXPECT_EQ(f(x, 0.4), std::pow(x - 0.5, 2) + std::pow(std::sin(0.4), 2)) << x;
  // "_sq" is no name a user can use.
  EXPECT_THROW(Expression("_sq(x)", 2), ExpressionError);
}

TEST(Expression, ConstantsAreDetected) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {{"1.5", 1.5}, {"2*pi", 2 * M_PI}, {"e^2", std::exp(2.0)},
                        {"sqrt(2)/2", std::sqrt(2.0) / 2}, {" -3 ", -3.0}};
  for (const Case& c : cases) {
    const Expression expression(c.text, 2);
    EXPECT_TRUE(expression.is_constant()) << c.text;
    EXPECT_DOUBLE_EQ(expression.value(), c.expected) << c.text;
    // A constant still has a working evaluator, which gives the same value at an arbitrary point.
    EXPECT_DOUBLE_EQ(expression.evaluator()(0.3, 0.7), c.expected) << c.text;
  }
}

TEST(Expression, RefusalsNameWhatAndWhere) {
  struct Case {
    const char* text;
    int dimension;
    const char* message;
  };
  // Positions count characters from 1, blanks included: in "2*x + yy" the name starts at 7.
  // Constants such as 1/0 are refused on construction, so their message names no point.
  const Case cases[] = {
      {"foo+1", 2, "unknown name \"foo\" at position 1"},
      {"2*x + yy", 2, "unknown name \"yy\" at position 7"},
      {"z+1", 2, "unknown name \"z\" at position 1"},  // no z in the plane
      {"_pi", 2, "unknown name \"_pi\" at position 1"},
      {"3 4", 2, "syntax error at position 3: unexpected value \"4\""},
      {"x=3", 2, "syntax error at position 2: unexpected \"=\""},
      {"1,2", 2, "one value expected, the expression gives 2"},
      {"", 2, "empty expression"},
      {"  ", 3, "empty expression"},
      {"1/0", 2, "gives inf"},
      {"sqrt(-1)", 2, "gives nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text, c.dimension), c.message) << c.text;
  // Every other syntax error is one with a position.
  for (const char* text : {"2*x+", "sin(x", "(x", "x)", "*x", "sin()"})
    EXPECT_EQ(refusal(text).rfind("syntax error at position ", 0), 0u) << text << ": "
                                                                       << refusal(text);
  // A comparison with == is accepted, although the single = above is refused.
  EXPECT_EQ(refusal("x == 1 ? 2 : 3"), "");
}

TEST(Expression, ValueThatIsNoNumberIsReportedWithThePoint) {
  struct Case {
    const char* text;
    int dimension;
    double x, y, z;
    const char* message;
  };
  // The message lists as many coordinates as the expression has dimensions, so z is left out in
  // the plane.
  const Case cases[] = {
      {"1/x", 2, 0.0, 0.5, 0.0, "gives inf at (0, 0.5)"},
      {"sqrt(x)", 2, -1.0, 2.0, 0.0, "gives nan at (-1, 2)"},
      {"log(z)", 3, 1.0, 2.0, 0.0, "gives -inf at (1, 2, 0)"},
  };
  for (const Case& c : cases) {
    // The Expression is a temporary gone after this statement, so the evaluator has to work
    // without it.
    Expression::Evaluator f = Expression(c.text, c.dimension).evaluator();
    try {
      f(c.x, c.y, c.z);
      ADD_FAILURE() << c.text << ": no error";
    } catch (const ExpressionError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(std::isfinite(f(1.0, 1.0, 1.0))) << c.text;  // the evaluator goes on
  }
}

TEST(Expression, EvaluatorsOnManyThreadsAgreeWithOne) {
  const Expression expression("sin(3*x)*cos(2*y) + x^2*y", 2);
  constexpr int kPoints = 20000, kThreads = 8;
  // x runs from 0 to 1.9999 while y falls from 1 to 0.40003.
  const auto point = [](int i) { return std::pair<double, double>(i * 1e-4, 1.0 - i * 3e-5); };
  std::vector<double> expected(kPoints);
  Expression::Evaluator one = expression.evaluator();
  for (int i = 0; i < kPoints; ++i) expected[i] = one(point(i).first, point(i).second);
  // Sized in full before any thread starts; each thread then writes only its own row, so no lock
  // is needed.
  std::vector<std::vector<double>> got(kThreads, std::vector<double>(kPoints));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Made inside the thread, so evaluator() itself is also called concurrently on the one
      // shared expression.
      Expression::Evaluator f = expression.evaluator();
      for (int i = 0; i < kPoints; ++i) got[t][i] = f(point(i).first, point(i).second);
    });
  // All rows must be complete before they are read, and destroying a thread that is still joinable
  // would end the program.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected) << "thread " << t;
}

}  // namespace
