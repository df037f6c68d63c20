#include "simhost/host/console_lines.h"

#include <regex>

#include "platform/text.h"

namespace simhost {
namespace {

// Evaluates the line with an indirect eval (global scope: var and function declarations stay) and
// prints what it gave. A line that reads as an expression is evaluated inside parentheses, so that
// "{a: 1}" is an object, as in a browser. The execution budget's interrupt is not an exception a
// script can catch: it ends the evaluation, and the plug-in reports it.
constexpr std::string_view kEvaluate = R"JS((function (line) {
  const show = (value, depth, seen) => {
    const type = typeof value;
    if (type === "string") return depth === 0 ? "'" + value.replace(/\\/g, "\\\\").replace(/'/g, "\\'").replace(/\n/g, "\\n") + "'" : JSON.stringify(value);
    if (type === "bigint") return value + "n";
    if (type === "number") return Object.is(value, -0) ? "-0" : String(value);
    if (type === "function") return "[Function: " + (value.name || "(anonymous)") + "]";
    if (value === null || type !== "object") return String(value);
    if (value instanceof Error) return String(value) + (value.stack ? "\n" + value.stack.replace(/\s+$/, "") : "");
    if (seen.includes(value)) return "[Circular]";
    if (typeof value.GetFullName === "function" && typeof value.IsA === "function") {
      try {
        return "UObject(" + value.GetFullName() + ")";
      } catch (error) {
        return "UObject(" + (error && error.message) + ")";
      }
    }
    const proto = Object.getPrototypeOf(value);
    const plain = proto === Object.prototype || proto === null;
    if (!plain && !Array.isArray(value) && !(value instanceof Map) && !(value instanceof Set) &&
        typeof value.toString === "function" && value.toString !== Object.prototype.toString)
      return String(value);
    if (depth >= 2) return Array.isArray(value) ? "[Array]" : "[Object]";
    const inner = seen.concat([value]);
    // The first hundred entries only, taken before anything is shown: a value may be huge.
    const first = (iterable) => {
      const items = [];
      for (const item of iterable) {
        if (items.length === 100) break;
        items.push(item);
      }
      return items;
    };
    const list = (shown, total, open, close) => {
      if (total > shown.length) shown.push("... " + (total - shown.length) + " more");
      return shown.length ? open + " " + shown.join(", ") + " " + close : open + close;
    };
    if (Array.isArray(value))
      return "[" + list(value.slice(0, 100).map((item) => show(item, depth + 1, inner)), value.length, "", "").trim() + "]";
    if (value instanceof Map)
      return "Map(" + value.size + ") " + list(first(value).map(([k, v]) => show(k, depth + 1, inner) + " => " + show(v, depth + 1, inner)), value.size, "{", "}");
    if (value instanceof Set)
      return "Set(" + value.size + ") " + list(first(value).map((item) => show(item, depth + 1, inner)), value.size, "{", "}");
    const name = plain ? "" : ((proto.constructor && proto.constructor.name) || "Object") + " ";
    const keys = [];
    for (const key in value) {
      if (keys.length === 101) break;
      if (Object.prototype.hasOwnProperty.call(value, key)) keys.push(key);
    }
    const total = keys.length > 100 ? Object.keys(value).length : keys.length;
    return name + list(keys.slice(0, 100).map((key) => key + ": " + show(value[key], depth + 1, inner)), total, "{", "}");
  };
  // A function declaration declares, as in a script; it is no expression.
  let expression = !/^\s*(async\s+)?function\b/.test(line);
  if (expression) try { new Function("return (" + line + "\n);"); } catch (_) { expression = false; }
  let value;
  try {
    value = (0, eval)(expression ? "(" + line + "\n)" : line);
  } catch (error) {
    // The console's own frames are not the line's.
    const shown = show(error, 1, []).split("\n").filter((frame) => !/\(<console>:\d|at eval \(native\)/.test(frame));
    print("Uncaught " + shown.join("\n"));
    return;
  }
  print("<- " + show(value, 0, []));
}))JS";

}  // namespace

void ConsoleLines::push(std::string line) {
  platform::MutexLock lock(mutex_);
  lines_.push_back(std::move(line));
}

void ConsoleLines::close() {
  platform::MutexLock lock(mutex_);
  closed_ = true;
}

std::vector<std::string> ConsoleLines::take() {
  platform::MutexLock lock(mutex_);
  std::vector<std::string> taken(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return taken;
}

bool ConsoleLines::finished() {
  platform::MutexLock lock(mutex_);
  return closed_ && lines_.empty();
}

std::string console_source(std::string_view line) {
  if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  static const std::regex declaration(R"(^\s*(let|const|class)\s)");
  const std::string text(line);
  // A script's own top-level let, const and class names stay in the global scope; an eval's do not.
  if (std::regex_search(text, declaration)) return text + "\n;print(\"<- undefined\");";
  // The line as a string literal that holds exactly its characters: everything outside printable
  // ASCII written as \uXXXX escapes of its UTF-16 code units (so no byte of the line can end the
  // literal or upset the parser), and bytes that are no UTF-8 as U+FFFD, as a terminal shows them.
  static const char kHex[] = "0123456789abcdef";
  std::string literal = "\"";
  for (const char16_t unit : platform::utf8_to_utf16(text)) {
    if (unit >= 0x20 && unit < 0x7f) {
      if (unit == '"' || unit == '\\') literal += '\\';
      literal += static_cast<char>(unit);
      continue;
    }
    literal += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) literal += kHex[(unit >> shift) & 15];
  }
  literal += "\"";
  std::string source(kEvaluate);
  source += "(" + literal + ");";
  return source;
}

}  // namespace simhost
