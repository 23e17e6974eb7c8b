// The system clipboard. Every call is made on the UI thread and answers on the UI
// thread, possibly later: other calls may run between a call and its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tess/error.hpp"

namespace tessivo::platform {

// An image read from the clipboard, as PNG bytes; present is false when there is none.
struct ClipImage {
  std::vector<std::uint8_t> png{};
  bool present = false;
};

// One representation of a clipboard item: a media type ("text/uri-list",
// "public.file-url", "image/png" ...) and its bytes.
struct ClipRepresentation {
  std::string type{};
  std::vector<std::uint8_t> data{};
};
using ClipItem = std::vector<ClipRepresentation>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The system's change counter, increased by every change of the content; negative
  // when the platform cannot tell. Asked right after a set or write, it reflects it.
  virtual void changeCount(std::function<void(std::int64_t)> done) = 0;
  // File URIs ("file:///...") on the clipboard; empty when there are none.
  virtual void readFiles(std::function<void(std::vector<std::string>)> done) = 0;
  // The image on the clipboard as PNG bytes (converted when held in another format).
  virtual void readImage(std::function<void(tess::Result<ClipImage>)> done) = 0;
  // The text on the clipboard; "" when there is none.
  virtual void readText(std::function<void(std::string)> done) = 0;
  // Every item with every representation, for content the other reads do not cover.
  virtual void readItems(std::function<void(tess::Result<std::vector<ClipItem>>)> done) = 0;
  // True when the current content is marked sensitive (a password manager's hint,
  // content excluded from clipboard history); such content is never sent unasked.
  virtual void isSensitive(std::function<void(bool)> done) = 0;

  // False where a copy made while the program is in the background goes unseen (a
  // Wayland compositor without data-control): sync then works only while focused.
  virtual bool seesBackgroundCopies() const { return true; }

  // Replaces the content with text. Answers nothing; changeCount afterwards sees it.
  virtual void setText(const std::string& text) = 0;
  // Replaces the content with an image: PNG bytes, or a file's bytes in another format
  // the platform decodes (JPEG, WebP ...), placed as PNG. done (may be empty) gets an
  // error when the bytes do not decode, and then the content is left as it was.
  virtual void setImage(const std::vector<std::uint8_t>& image,
                        std::function<void(tess::Status)> done) = 0;
  // Replaces the content with local files; done (may be empty) gets the outcome.
  virtual void writeFiles(const std::vector<std::string>& paths,
                          std::function<void(tess::Status)> done) = 0;
};

}  // namespace tessivo::platform
