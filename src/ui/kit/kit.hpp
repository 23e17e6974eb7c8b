// The building blocks the screens are made of: text, boxes, icons, dots, pressables,
// text and icon buttons, chips, switches, the text field and the progress bar. Each
// holds roles, not colours, and repaints when the theme host says the appearance
// changed. Sizes are in points (device-independent pixels).
#pragma once

#include "ui/kit/buttons.hpp"
#include "ui/kit/element.hpp"
#include "ui/kit/indicators.hpp"
#include "ui/kit/inputs.hpp"
#include "ui/kit/scroll.hpp"
#include "ui/kit/shapes.hpp"
#include "ui/kit/text.hpp"
