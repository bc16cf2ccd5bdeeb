#ifndef RELAYKEEPER_CORE_LOG_ESCAPE_H
#define RELAYKEEPER_CORE_LOG_ESCAPE_H

#include <string>
#include <string_view>

// Makes a message safe to write as one log line, whatever a sender put into the names and
// bytes it carries: nothing in it can end the line, begin a forged one, steer a terminal
// or break a reader that expects UTF-8.
//
// A backslash becomes "\\", a line feed "\n", a carriage return "\r", and every other byte
// below 0x20 but the tab, DEL, every byte that is not part of well-formed UTF-8 (stray
// continuation bytes, overlong forms, surrogates, code points above U+10FFFF, cut-off
// sequences), and each byte of the C1 controls (U+0080 to U+009F) and of the line and
// paragraph separators (U+2028, U+2029) becomes "\x" and two lower-case hex digits. Tabs
// and every other well-formed character pass unchanged.
//
// Pure; any thread.
std::string escape_log_text(std::string_view text);

#endif
