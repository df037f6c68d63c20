// Sound playback on Windows: PlaySoundW itself, whose contract the interface follows.

#include "platform/sound.h"

#include <windows.h>
// mmsystem.h needs the types windows.h declares.
#include <mmsystem.h>

#include "platform/text.h"

namespace platform {

static_assert(kSoundSync == SND_SYNC && kSoundAsync == SND_ASYNC && kSoundNoDefault == SND_NODEFAULT &&
              kSoundLoop == SND_LOOP && kSoundNoStop == SND_NOSTOP && kSoundFilename == SND_FILENAME);

namespace {

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool play_sound(const std::wstring& path, std::uint32_t flags) {
  // A name with a zero in it names no file (the system would read only what comes before it).
  // A file that is not there (or is a folder) cannot play: played in the background, the system
  // would only find that out later (Wine answers TRUE for it), so it is asked first.
  const bool nameable = !path.empty() && path.find(L'\0') == std::wstring::npos && is_file(path);
  DWORD native = static_cast<DWORD>(flags & (kSoundAsync | kSoundLoop | kSoundNoStop)) | SND_FILENAME | SND_NODEFAULT;
  if ((flags & kSoundLoop) != 0) native |= SND_ASYNC;  // a looping sound never ends: nobody could wait for it
  if (!nameable) {
    // As for a file that cannot play: the request still replaces the sound that was playing.
    if ((flags & kSoundNoStop) == 0) PlaySoundW(nullptr, nullptr, 0);
    return false;
  }
  if (PlaySoundW(path.c_str(), nullptr, native)) return true;
  if ((flags & kSoundNoStop) == 0) PlaySoundW(nullptr, nullptr, 0);
  return false;
}

bool stop_sound() { return PlaySoundW(nullptr, nullptr, 0) != FALSE; }

SoundOutputs sound_outputs() {
  SoundOutputs outputs;
  outputs.driver = "winmm";
  const UINT count = waveOutGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    WAVEOUTCAPSW caps;
    if (waveOutGetDevCapsW(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    std::size_t length = 0;
    while (length < sizeof caps.szPname / sizeof caps.szPname[0] && caps.szPname[length] != 0) ++length;
    outputs.devices.push_back(to_narrow(std::wstring_view(caps.szPname, length)));
  }
  return outputs;
}

}  // namespace platform
