#pragma once
// Texts that scripts control, on their way to the log and the stability log: a thrown value's
// text, a stack, a rejection reason, what print is given. However large the text, what is written
// stays bounded.
#include <string>
#include <string_view>

namespace JSScript {

// The UTF-8 text, cut after kMaxLoggedTextBytes (never inside a character) with a mark saying so.
std::string bounded_log_text(std::string_view text);

// The same, as wide text for the logger.
std::wstring wide_log_text(std::string_view text);

// A wide text (a name or path a script gave), cut the same way.
std::wstring wide_log_text(std::wstring_view text);

}  // namespace JSScript
