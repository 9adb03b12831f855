// What the program's own screen does with text, for predicting rows in the end-to-end tests:
// 80 columns with the terminal's pending wrap, rows 1 to 24 scroll, row 25 never does.
#pragma once

#include <string>
#include <vector>

namespace e2e {

class DosScreenModel {
 public:
  // Starts from captured rows (trailing blanks already trimmed), the cursor at row 1, column 1.
  explicit DosScreenModel(std::vector<std::string> rows = {}) : rows_(std::move(rows)) {
    rows_.resize(kRows);
  }

  void moveCursor(int row, int column) {
    row_ = row - 1;
    column_ = column - 1;
  }
  void print(const std::string& text) {
    for (char c : text) {
      if (c == '\n') {
        lineEnd();
        continue;
      }
      if (column_ == kColumns) lineEnd();
      std::string& row = rows_[static_cast<std::size_t>(row_)];
      if (row.size() <= static_cast<std::size_t>(column_))
        row.resize(static_cast<std::size_t>(column_) + 1, ' ');
      row[static_cast<std::size_t>(column_)] = c;
      ++column_;
    }
  }
  // A line end from row 25 scrolls rows 1 to 24 and continues on row 24, as from row 24.
  void lineEnd() {
    column_ = 0;
    if (row_ < kScrollRows - 1) {
      ++row_;
      return;
    }
    rows_.erase(rows_.begin());
    rows_.insert(rows_.begin() + (kScrollRows - 1), std::string());
    row_ = kScrollRows - 1;
  }
  int row() const { return row_ + 1; }

  // The rows with trailing blanks removed, as capture-pane gives them.
  std::vector<std::string> rows() const {
    std::vector<std::string> trimmed = rows_;
    for (std::string& row : trimmed) row.erase(row.find_last_not_of(' ') + 1);
    return trimmed;
  }

 private:
  static constexpr int kRows = 25;
  static constexpr int kScrollRows = 24;
  static constexpr int kColumns = 80;
  std::vector<std::string> rows_;
  int row_ = 0;
  int column_ = 0;
};

}  // namespace e2e
