#pragma once
// The system clipboard, text only.
#include <string_view>

#include "common/result.hpp"

namespace kestrova::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard content with UTF-8 text. Callable from any thread (the back end runs it
  // on the main thread and waits). The process keeps ownership of the content until it exits.
  // A failure answers its cause alone ("text is not valid UTF-8"); the caller names the operation.
  virtual Status write_text(std::string_view text) = 0;
  // Offers UTF-8 text as the primary selection too (X11's selected text, which Shift+Insert pastes
  // in some terminals), under the same rules as write_text. Fails where the system has none.
  virtual Status write_primary_text(std::string_view text) = 0;
};

}  // namespace kestrova::platform
