// What tessivo-cli writes to a terminal. Aliases, file names, texts and refusals come from
// peers; written raw, an escape sequence in one could set the terminal's title, move the
// cursor or print a fake line, and a bidi control could make a line read backwards.
#pragma once

#include <string>
#include <string_view>

namespace tesscli {

// s with everything a terminal would act on written as an escape: line breaks and tabs
// as \n \r \t, other C0 controls, DEL and bytes that are no UTF-8 as \xNN, C1 controls,
// bidi and other format characters and the line separators as \uNNNN (\UNNNNNNNN past
// U+FFFF). Backslashes stay as they are.
std::string forTerminal(std::string_view s);

// A JSON text (valid UTF-8, as the event lines dump it) with DEL and every hidden code
// point past ASCII written as a \u escape: the same JSON value, inert on a terminal.
std::string jsonForTerminal(std::string_view json);

// "tessivo-cli: " and msg, made safe for the terminal, as one flushed line on standard
// error.
void errorLine(std::string_view msg);
// A note of the peer link's ("tesspipe: ..."), the same way but without the prefix.
void noteLine(std::string_view line);

}  // namespace tesscli
