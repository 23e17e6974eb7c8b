#pragma once

#include <memory>
#include <string>

namespace tessivo {

// The transfer in flight, shown as a progress bar. Each change makes a new record.
struct activeProgress {
  std::string Name{};  // last path element of the file
  int Percent = 0;     // 0 to 100
  int Index = 0;       // 1-based position in the batch; 0 when not known
  int Total = 0;       // files in the batch; 0 when not known
  bool Outgoing = false;
  friend bool operator==(const activeProgress&, const activeProgress&) = default;
};
using progressRef = std::shared_ptr<const activeProgress>;

}  // namespace tessivo
