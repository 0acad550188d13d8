#pragma once
// A dense matrix written row by row in a test: rows({{1, 0}, {0, 1}}).
#include <Eigen/Dense>
#include <initializer_list>

inline Eigen::MatrixXd rows(std::initializer_list<std::initializer_list<double>> values) {
  Eigen::MatrixXd m(values.size(), values.size() ? values.begin()->size() : 0);
  Eigen::Index i = 0;
  for (const auto& row : values) {
    Eigen::Index j = 0;
    for (double v : row) m(i, j++) = v;
    ++i;
  }
  return m;
}
