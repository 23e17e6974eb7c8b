// Screenshots of a window as PNG files, for looking at the dialogs under Xvfb.
#pragma once

#include <windows.h>

#include <string>

namespace e2e {

// Copies the window's screen area into an RGB PNG at path.
bool captureWindow(HWND w, const std::wstring& path);

}  // namespace e2e
