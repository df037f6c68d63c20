#pragma once
// Sound playback as Windows' PlaySoundW offers it: one waveform sound per process at a time, from a
// WAV file, played in the background or while the caller waits, once or in a loop. On Linux, SDL2
// plays it; with no sound device that opens, SDL's dummy driver takes the sound, so that playing
// works (silently) on a machine without sound hardware. Where nothing could take sound (no sound
// server, no playback device, no ALSA configuration of the user's own), the dummy driver is chosen
// from the start.
//
// The output can be chosen with SDL's own environment variables: SDL_AUDIODRIVER names the driver
// ("pipewire", "pulseaudio", "alsa", ..., or "disk", which writes the samples to the file named by
// SDL_DISKAUDIOFILE, and "dummy"; read when the first sound starts), and OSTREL_AUDIO_DEVICE names
// one of the driver's output devices (the system's default device otherwise; read when each sound
// starts).
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// PlaySoundW's flags, with the values Windows gives them.
inline constexpr std::uint32_t kSoundSync = 0x0;          // return when the sound has ended
inline constexpr std::uint32_t kSoundAsync = 0x1;         // return at once, play in the background
inline constexpr std::uint32_t kSoundNoDefault = 0x2;     // no default sound when the file cannot play
inline constexpr std::uint32_t kSoundLoop = 0x8;          // repeat until stopped (always in the background)
inline constexpr std::uint32_t kSoundNoStop = 0x10;       // fail rather than stop a sound that is playing
inline constexpr std::uint32_t kSoundFilename = 0x20000;  // the sound names a file

// Plays the WAV file at path, replacing the sound this process is playing (unless kSoundNoStop).
// True when the sound was accepted; false, with nothing played, when the file is missing or cannot
// be played, or when kSoundNoStop finds a sound playing (which then goes on). A synchronous call
// returns once the whole sound has been handed to the device (or another thread stopped it).
// There is no system default sound here: a file that cannot play always plays nothing.
bool play_sound(const std::wstring& path, std::uint32_t flags);

// Stops the sound this process is playing, if any; true unless the sound system failed.
bool stop_sound();

// Where sounds go: the audio driver in use (after the fallback, if it was needed) and the names of
// its output devices, which OSTREL_AUDIO_DEVICE takes. An empty driver: no sound system at all.
struct SoundOutputs {
  std::string driver;
  std::vector<std::string> devices;
};
SoundOutputs sound_outputs();

}  // namespace platform
