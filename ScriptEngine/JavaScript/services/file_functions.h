/*
 * Declares script-callable file and directory functions in QuickJS's native function signature, so
 * they can be registered directly; the caller owns the JSValue each one returns.
 */
#pragma once
// readFile, writeFile, getModsDirectory and getGameDirectory.
#include <quickjs.h>

namespace JSScript {

JSValue js_read_file(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_write_file(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_get_mods_directory(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_get_game_directory(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
