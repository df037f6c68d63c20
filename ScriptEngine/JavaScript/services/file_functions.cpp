/*
 * Lets scripts read and write whole files and ask for two directories. Each exported function
 * passes a helper from the unnamed namespace to script_boundary with a Boundary constant of its
 * own, so the helpers may use file-system calls that throw. The file helpers convert their
 * arguments first, turn the UTF-8 path into an fs::path and then touch the disk. The directory
 * helpers return text with forward slashes. The functions keep no state between calls.
 */
#include "services/file_functions.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/js_mod.h"
#include "platform/files.h"
#include "platform/text.h"
#include "runtime/file_io.h"
#include "runtime/limits.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/program.h"

namespace fs = std::filesystem;

namespace JSScript {
namespace {

// The file system cuts a path at its first zero byte; a path holding one names another file.
bool has_zero_byte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Edits its own by-value copy, so the caller's string stays as it was: "C:\Games\mods" comes back
// as "C:/Games/mods".
std::string forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A file-system error reads as "no such file" and "not written"; only standard exceptions are
// logged.
constexpr Boundary kReadFile{
    .name = "readFile", .error = nullptr, .unknown_error = nullptr, .fallback = BoundaryFallback::null_value};
constexpr Boundary kWriteFile{
    .name = "writeFile", .error = nullptr, .unknown_error = nullptr, .fallback = BoundaryFallback::false_value};
constexpr Boundary kGetModsDirectory{
    .name = "getModsDirectory", .log_line = nullptr, .error = "{} failed", .unknown_error = "{} failed"};
constexpr Boundary kGetGameDirectory{.name = "getGameDirectory", .error = "{} failed", .unknown_error = "{} failed"};

JSValue read_file(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "readFile requires 1 argument: path");
  ScriptString text(ctx, argv[0]);
  if (!text) return conversion_failure(ctx, "Invalid path argument");
  if (has_zero_byte(text.view())) return JS_NULL;
  const fs::path path = platform::path_from_utf8(text.view());
  // A path that does not exist gives null here; a status that cannot be determined throws instead
  // and ends in the boundary.
  if (!fs::exists(path)) return JS_NULL;
  std::string bytes;
  switch (read_regular_file(path, kMaxReadableBytes, bytes)) {
    case ReadResult::read:
      // The length is passed explicitly, so zero bytes inside the file do not cut the string
      // short.
      return JS_NewStringLen(ctx, bytes.data(), bytes.size());
    case ReadResult::unreadable:
      return JS_NULL;
    // A file over the limit throws, so a script can tell it from a missing or unreadable one,
    // which gives null.
    case ReadResult::too_large:
      return JS_ThrowOutOfMemory(ctx);
  }
  return JS_NULL;
}

JSValue write_file(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "writeFile requires 2 arguments: path, content");
  ScriptString path_text(ctx, argv[0]);
  if (!path_text) return conversion_failure(ctx, "Invalid path argument");
  // Both arguments are converted before the disk is touched, so a content value that fails to
  // convert leaves no new directories behind.
  ScriptString content(ctx, argv[1]);
  if (!content) return conversion_failure(ctx, "Invalid content argument");
  if (has_zero_byte(path_text.view())) return JS_FALSE;
  const fs::path path = platform::path_from_utf8(path_text.view());
  const fs::path parent = path.parent_path();
  // A bare name such as "a.txt" has an empty parent and needs no directory. For "a/b/c.txt" both a
  // and a/b are created when missing.
  if (!parent.empty() && !fs::exists(parent)) fs::create_directories(parent);
  return JS_NewBool(ctx, write_file_bytes(path, content.view()) == WriteResult::written);
}

JSValue get_mods_directory(JSContext* ctx) {
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  const std::string dir = forward_slashes(platform::to_narrow(engine->mods_directory));
  return JS_NewStringLen(ctx, dir.data(), dir.size());
}

JSValue get_game_directory(JSContext* ctx) {
  const fs::path dir(VorlinProgram::get_program().get_game_executable_directory());
  // Goes two levels up from the executable's directory: "/g/bin/x64" gives "/g". A trailing
  // separator would use up one of the two steps.
  const std::string text = forward_slashes(platform::path_to_utf8(dir.parent_path().parent_path()));
  return JS_NewStringLen(ctx, text.data(), text.size());
}

}  // namespace

JSValue js_read_file(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kReadFile, [&] { return read_file(ctx, argc, argv); });
}

JSValue js_write_file(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kWriteFile, [&] { return write_file(ctx, argc, argv); });
}

JSValue js_get_mods_directory(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  return script_boundary(ctx, kGetModsDirectory, [&] { return get_mods_directory(ctx); });
}

JSValue js_get_game_directory(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  return script_boundary(ctx, kGetGameDirectory, [&] { return get_game_directory(ctx); });
}

}  // namespace JSScript
