// Pickers, the share sheet, the photo library and the file manager. UI thread only;
// every answer comes on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tess/error.hpp"

namespace tesspipe {
class ByteSource;
}

namespace tessivo::platform {

// Opens a fresh reader over a file's content each time it is called (any thread).
using OpenFn = std::function<tess::Result<std::unique_ptr<tesspipe::ByteSource>>()>;

// A photo from the image picker, delivered as bytes.
struct PickedImage {
  std::string name{};  // may be empty
  std::string mime{};  // may be empty
  std::vector<std::uint8_t> bytes{};
  std::int64_t modUnix = 0;
};

// A file from the file picker or behind a URL that is not a local file.
struct PickedFile {
  std::string name{};
  std::string mime{};
  std::int64_t size = 0;
  std::int64_t modUnix = 0;
  OpenFn open{};
  std::string path{};  // where it lies, when it is a local file; else empty
};

// A file handed to the share sheet.
struct ShareFile {
  std::string path{};
  std::string name{};
  std::string mime{};
};

class Files {
 public:
  virtual ~Files() = default;

  // Lets the user pick up to max images, unresized and unconverted; done gets them
  // (empty when cancelled).
  virtual void pickImages(int max, std::function<void(std::vector<PickedImage>)> done) = 0;
  // Lets the user pick up to max files of any type; done gets them, or an error.
  virtual void pickFiles(int max,
                         std::function<void(tess::Result<std::vector<PickedFile>>)> done) = 0;
  // The file behind a URI that is not a local file URL (a content URI), at once.
  virtual tess::Result<PickedFile> fileFromURL(const std::string& uri) = 0;
  // Saves the file at path into the photo library; done gets whether it was saved.
  virtual void saveToPhotos(const std::string& name, const std::string& mime,
                            const std::string& path,
                            std::function<void(tess::Result<bool>)> done) = 0;
  // The system share sheet with a text, or with files.
  virtual void shareText(const std::string& text) = 0;
  virtual void shareFiles(const std::vector<ShareFile>& files) = 0;
  // Shows a folder in the system file manager (desktop).
  virtual void reveal(const std::string& folder) = 0;
  // Opens a path with the system's default handler (touch platforms).
  virtual void open(const std::string& path) = 0;
};

}  // namespace tessivo::platform
