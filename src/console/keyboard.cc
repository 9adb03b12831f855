// Key poll and key wait over the host terminal's decoded keys.
#include <optional>

#include "console/console.h"

namespace console {

using ports::Key;

bool Keyboard::keyWaiting() {
  while (!peeked_) {
    peeked_ = terminal_.takeKey();
    if (!peeked_) return false;
    if (peeked_->kind == Key::Kind::Unreported) peeked_.reset();
  }
  return true;
}

std::string Keyboard::pollKey() {
  while (keyWaiting()) {
    const Key key = *peeked_;
    peeked_.reset();
    switch (key.kind) {
      case Key::Kind::Character:
        return std::string(1, static_cast<char>(key.code));
      case Key::Kind::Extended:
        return std::string{'\0', static_cast<char>(key.code)};
      case Key::Kind::Break:
      case Key::Kind::Unreported:
        break;
    }
  }
  return {};
}

Key Keyboard::waitRawKey() {
  while (!keyWaiting()) {
    terminal_.present(screen_.image());
    terminal_.waitForInput();
  }
  const Key key = *peeked_;
  peeked_.reset();
  return key;
}

std::string Keyboard::waitKey() {
  const Key key = waitRawKey();
  if (key.kind == Key::Kind::Character) return std::string(1, static_cast<char>(key.code));
  return std::string(1, '\0');
}

void Keyboard::idle() {
  if (keyWaiting()) return;
  terminal_.present(screen_.image());
  terminal_.waitForInput();
}

}  // namespace console
