// The tmux driver of the end-to-end tests.
#include "e2e/tmux_session.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/run_program.h"
#include "support/wait.h"

namespace e2e {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(30);

}  // namespace

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

TmuxSession::TmuxSession(const std::string& command, const std::string& folder, int columns,
                         int rows, const std::vector<std::string>& environment) {
  static int counter = 0;
  socket_ = "corvandelix-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  statusFile_ = folder + "/.exit-status-" + socket_;
  // A UTF-8 locale whatever the tests run under; an entry of `environment` may replace it.
  std::string env = "unset LANG LC_CTYPE; export LC_ALL=C.UTF-8; ";
  for (const auto& entry : environment) env += "export " + ShellQuote(entry) + "; ";
  // The exit status is kept in a file, and the pane stays so its last screen can be read.
  const std::string inner = env + "cd " + ShellQuote(folder) + " && " + command + "; echo $? > " +
                            ShellQuote(statusFile_);
  tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
       " " + ShellQuote("/bin/sh -c " + ShellQuote(inner + "; sleep 3600")));
  tmux("set -g status off");
  tmux("set -g remain-on-exit on");
  tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

TmuxSession::~TmuxSession() {
  kill();
  ::unlink(statusFile_.c_str());
}

void TmuxSession::kill() {
  if (!alive_) return;
  alive_ = false;
  tmux("kill-server");
}

std::string TmuxSession::tmux(const std::string& arguments) const {
  return testing_support::RunShell("tmux -L " + socket_ + " " + arguments + " 2>/dev/null").out;
}

void TmuxSession::sendKeys(const std::string& keys, bool literal) {
  tmux(std::string("send-keys ") + (literal ? "-l " : "") + ShellQuote(keys));
}

std::vector<std::string> TmuxSession::capture() const {
  std::vector<std::string> rows;
  std::istringstream in(tmux("capture-pane -p"));
  std::string line;
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    rows.push_back(line);
  }
  return rows;
}

std::string TmuxSession::row(int row) const {
  const auto rows = capture();
  return row >= 1 && row <= static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row - 1)]
                                                          : "";
}

bool TmuxSession::waitForRow(int row_number, const std::string& text, bool contains,
                             std::chrono::milliseconds deadline) const {
  return testing_support::WaitUntil(
      [&] {
        const std::string now = row(row_number);
        return contains ? now.find(text) != std::string::npos : now == text;
      },
      deadline, kPollInterval);
}

bool TmuxSession::waitForText(const std::string& text, std::chrono::milliseconds deadline) const {
  return testing_support::WaitUntil([&] { return dump().find(text) != std::string::npos; },
                                    deadline, kPollInterval);
}

int TmuxSession::waitForExit(std::chrono::milliseconds deadline) const {
  int status = -1;
  const bool ended = testing_support::WaitUntil(
      [&] {
        std::ifstream in(statusFile_);
        return static_cast<bool>(in >> status);
      },
      deadline, kPollInterval);
  return ended ? status : -1;
}

std::pair<int, int> TmuxSession::cursor() const {
  std::istringstream in(tmux("display -p '#{cursor_y} #{cursor_x}'"));
  int y = 0, x = 0;
  in >> y >> x;
  return {y + 1, x + 1};
}

std::vector<std::string> TmuxSession::captureWithColours() const {
  std::vector<std::string> rows;
  std::istringstream in(tmux("capture-pane -p -e"));
  std::string line;
  while (std::getline(in, line)) rows.push_back(line);
  return rows;
}

bool TmuxSession::cursorVisible() const {
  return tmux("display -p '#{cursor_flag}'").rfind('1', 0) == 0;
}

std::string TmuxSession::dump() const {
  std::string text;
  for (const auto& line : capture()) text += line + "\n";
  return text;
}

void TmuxSession::resize(int columns, int rows) {
  tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

}  // namespace e2e

namespace e2e {

void TmuxSession::recordOutput(const std::string& file) {
  tmux("pipe-pane -o " + ShellQuote("cat >> " + ShellQuote(file)));
}

std::string TmuxSession::paneTty() const {
  std::string tty = tmux("display -p '#{pane_tty}'");
  tty.erase(tty.find_last_not_of('\n') + 1);
  return tty;
}

}  // namespace e2e
