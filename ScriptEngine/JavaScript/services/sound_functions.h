#pragma once
// playSoundFile and stopSound: one sound file at a time for the whole process, played by the
// platform (PlaySoundW on Windows, SDL2 on Linux).
#include <quickjs.h>

namespace JSScript {

// playSoundFile(path, {async, loop, noStop}) → true when the platform accepted the sound.
JSValue js_play_sound_file(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
// stopSound() → true when the platform stopped whatever was playing.
JSValue js_stop_sound(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
