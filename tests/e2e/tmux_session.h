// Drives the real program in tmux as a person would: a private server socket, no user
// configuration, an 80x25 window, keys typed with send-keys and the screen read with
// capture-pane, waiting by polling for the expected screen with a deadline.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

class TmuxSession {
 public:
  // Starts `command` (run by /bin/sh -c in `folder`) in a new detached session.
  TmuxSession(const std::string& command, const std::string& folder, int columns = 80,
              int rows = 25, const std::vector<std::string>& environment = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys in tmux's send-keys names ("Enter", "C-c", "F1") or literal text with `literal`.
  void sendKeys(const std::string& keys, bool literal = false);
  void type(const std::string& text) { sendKeys(text, true); }

  // The screen's rows as UTF-8 text, trailing blanks removed.
  std::vector<std::string> capture() const;
  std::string row(int row) const;  // 1-based
  // Polls until `row` reads `text` (or contains it with `contains`); false at the deadline.
  bool waitForRow(int row, const std::string& text, bool contains = false,
                  std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;
  bool waitForText(const std::string& text,
                   std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;
  // Waits until the command has ended; returns its exit status, or -1 at the deadline.
  int waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;
  // The cursor position (1-based row, column).
  std::pair<int, int> cursor() const;
  std::string dump() const;  // the whole screen, for failure messages
  // The rows with their colours as SGR sequences (capture-pane -e).
  std::vector<std::string> captureWithColours() const;
  bool cursorVisible() const;
  void resize(int columns, int rows);
  // From now on every byte the program writes to the terminal is appended to `file`.
  void recordOutput(const std::string& file);
  // The pane's terminal device, to write on it as another program would.
  std::string paneTty() const;
  void kill();  // ends the tmux server: the program's terminal goes away

 private:
  std::string tmux(const std::string& arguments) const;
  std::string socket_;
  std::string statusFile_;
  bool alive_ = true;
};

// Quotes a word for /bin/sh.
std::string ShellQuote(const std::string& word);

}  // namespace e2e
