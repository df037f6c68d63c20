/*
 * Native functions through which scripts read and write whole files and ask for two directories. A
 * missing or unconvertible argument throws a TypeError before the file system is touched. The
 * remaining work runs in try blocks, because a C++ exception must not unwind through the engine's
 * C frames. Reading and writing turn a failure there into null or false, while the directory
 * queries throw an InternalError.
 */
#include "runtime/file_functions.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/text.h"
#include "runtime/file_io.h"
#include "runtime/js_mod.h"
#include "sdk/output.h"
#include "sdk/program.h"

namespace fs = std::filesystem;

namespace JSScript {
namespace {

// A script string's UTF-8 bytes, released with the object.
class ScriptString {
 public:
  // A failed conversion leaves text_ null, which callers must test through operator bool before
  // using view().
  ScriptString(JSContext* ctx, JSValueConst value) : ctx_(ctx) { text_ = JS_ToCStringLen(ctx, &length_, value); }
  ~ScriptString() {
    if (text_) JS_FreeCString(ctx_, text_);
  }
  // A copy would free the same engine string twice.
  ScriptString(const ScriptString&) = delete;
  ScriptString& operator=(const ScriptString&) = delete;
  explicit operator bool() const { return text_ != nullptr; }
  // Valid only while this object lives; the stored length keeps text after an embedded NUL.
  std::string_view view() const { return {text_, length_}; }

 private:
  JSContext* ctx_;
  const char* text_ = nullptr;
  std::size_t length_ = 0;
};

std::string forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

JSValue js_read_file(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "readFile requires 1 argument: path");
  ScriptString text(ctx, argv[0]);
  if (!text) return JS_ThrowTypeError(ctx, "Invalid path argument");
  try {
    const fs::path path(std::string(text.view()));
    // A missing file and a failed read both give null, so a script cannot tell them apart.
    if (!fs::exists(path)) return JS_NULL;
    std::string bytes;
    if (!read_file_bytes(path, bytes)) return JS_NULL;
    return JS_NewStringLen(ctx, bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] readFile exception: {}\n", platform::to_wide(e.what()));
    return JS_NULL;
  } catch (...) {
    return JS_NULL;
  }
}

JSValue js_write_file(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "writeFile requires 2 arguments: path, content");
  ScriptString path_text(ctx, argv[0]);
  if (!path_text) return JS_ThrowTypeError(ctx, "Invalid path argument");
  // Converted before any directory is created, so content that cannot become a string leaves the
  // disk unchanged.
  ScriptString content(ctx, argv[1]);
  if (!content) return JS_ThrowTypeError(ctx, "Invalid content argument");
  try {
    const fs::path path(std::string(path_text.view()));
    const fs::path parent = path.parent_path();
    // A bare name such as "a.txt" has an empty parent and needs no directory; for "a/b/c.txt" both
    // "a" and "a/b" are created if absent. They stay even if the write then fails.
    if (!parent.empty() && !fs::exists(parent)) fs::create_directories(parent);
    return JS_NewBool(ctx, write_file_bytes(path, content.view()) == WriteResult::written);
  } catch (const std::exception& e) {
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] writeFile exception: {}\n", platform::to_wide(e.what()));
    return JS_FALSE;
  } catch (...) {
    return JS_FALSE;
  }
}

JSValue js_get_mods_directory(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  JSMod* engine = engine_from_context(ctx);
  if (!engine) return JS_ThrowInternalError(ctx, "Could not get JSMod instance");
  try {
    const std::string dir = forward_slashes(platform::to_narrow(engine->mods_directory));
    return JS_NewStringLen(ctx, dir.data(), dir.size());
  } catch (...) {
    return JS_ThrowInternalError(ctx, "getModsDirectory failed");
  }
}

JSValue js_get_game_directory(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  try {
    const fs::path dir(VorlinProgram::get_program().get_game_executable_directory());
    // Each parent_path() drops one component, so "/g/x/y" gives "/g". A trailing separator uses up
    // one step: "/g/x/y/" gives "/g/x".
    const std::string text = forward_slashes(dir.parent_path().parent_path().string());
    return JS_NewStringLen(ctx, text.data(), text.size());
  } catch (const std::exception& e) {
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] getGameDirectory exception: {}\n", platform::to_wide(e.what()));
    return JS_ThrowInternalError(ctx, "getGameDirectory failed");
  } catch (...) {
    return JS_ThrowInternalError(ctx, "getGameDirectory failed");
  }
}

}  // namespace JSScript
