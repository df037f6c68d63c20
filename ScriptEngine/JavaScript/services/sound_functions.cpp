#include "services/sound_functions.h"

#include <cstdint>
#include <string>

#include "platform/sound.h"
#include "platform/text.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"

namespace JSScript {
namespace {

// One option of the options object: absent, null or undefined keep the default; anything else
// counts by its truth value. False when reading the property threw (the exception is pending).
bool read_option(JSContext* ctx, JSValueConst options, const char* key, bool& option) {
  JSValue value = JS_GetPropertyStr(ctx, options, key);
  if (JS_IsException(value)) return false;
  if (!JS_IsNull(value) && !JS_IsUndefined(value)) option = JS_ToBool(ctx, value) > 0;
  JS_FreeValue(ctx, value);
  return true;
}

JSValue play_sound_file(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "playSoundFile requires 1 argument: path");
  std::string path;
  if (!to_text(ctx, argv[0], path)) return conversion_failure(ctx, "playSoundFile: path must be a string");
  if (path.empty()) return JS_ThrowTypeError(ctx, "playSoundFile: path must be a string");

  bool async = true;
  bool loop = false;
  bool no_stop = false;
  if (argc >= 2 && JS_IsObject(argv[1])) {
    // A getter that throws, or the budget's interrupt inside one, goes back to the script as it is.
    if (!read_option(ctx, argv[1], "async", async) || !read_option(ctx, argv[1], "loop", loop) ||
        !read_option(ctx, argv[1], "noStop", no_stop))
      return JS_EXCEPTION;
  }

  const std::wstring wide = platform::to_wide(path);
  if (wide.empty()) return JS_ThrowTypeError(ctx, "playSoundFile: invalid path encoding");
  std::uint32_t flags = platform::kSoundFilename | platform::kSoundNoDefault;
  if (async || loop) flags |= platform::kSoundAsync;
  if (loop) flags |= platform::kSoundLoop;
  if (no_stop) flags |= platform::kSoundNoStop;
  return JS_NewBool(ctx, platform::play_sound(wide, flags));
}

}  // namespace

JSValue js_play_sound_file(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "playSoundFile"}, [&] { return play_sound_file(ctx, argc, argv); });
}

JSValue js_stop_sound(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  return script_boundary(ctx, {.name = "stopSound"}, [&] { return JS_NewBool(ctx, platform::stop_sound()); });
}

}  // namespace JSScript
