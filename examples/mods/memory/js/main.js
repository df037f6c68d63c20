// Memory tools and sound. The runner's own code carries a known marker: the text "OSTREL-SIM"
// followed by an instruction, mov rax, [rip + disp32], that reads a few bytes of writable data.
// The mod finds it the way a mod finds code in a game: by its signature, with the displacement
// left open, then follows the instruction to its data and patches one byte there.
const MARKER = '4F 53 54 52 45 4C 2D 53 49 4D 48 8B 05 ?? ?? ?? ?? C3';

const hex = (address) => '0x' + address.toString(16).toUpperCase();

// Text from memory, up to its first zero byte.
function textAt(address, length) {
  let text = '';
  for (let i = 0n; i < BigInt(length); i++) {
    const byte = ReadByte(address + i);
    if (byte === 0) break;
    text += String.fromCharCode(byte);
  }
  return text;
}

const marker = SigScan(MARKER);
if (marker === null) {
  print('memory: no marker in this program; run the mod in ostrel-sim');
} else {
  print(`memory: marker "${textAt(marker, 10)}" found at ${hex(marker)}`);
  // The displacement (4 bytes, little-endian, signed) counts from the end of the 7-byte instruction.
  let displacement = 0;
  for (let i = 0; i < 4; i++) displacement |= ReadByte(marker + 13n + BigInt(i)) << (8 * i);
  const data = marker + 10n + 7n + BigInt(displacement);
  print(`memory: its instruction reads "${textAt(data, 16)}" at ${hex(data)}`);
  PatchByte(data + 5n, '9'.charCodeAt(0));
  print(`memory: after patching one byte: "${textAt(data, 16)}"`);
}

print('memory: a pattern that is nowhere gives', SigScan('4F 53 54 52 45 4C 2D 00 FF 00 FF'));
for (const attempt of [() => ReadByte(0n), () => SigScan('48 8G'), () => PatchByte(marker ?? 0n, 256)]) {
  try {
    attempt();
  } catch (e) {
    print(`memory: ${e.name}: ${e.message}`);
  }
}

// Plays in the background; with no sound device the runner plays it into SDL's dummy driver.
const sounds = getModsDirectory() + '/memory/sounds/';
print('memory: a sound file that is not there:', playSoundFile(sounds + 'none.wav'));
print('memory: playing the chime:', playSoundFile(sounds + 'chime.wav'));
print('memory: another sound while it plays, with noStop:', playSoundFile(sounds + 'chime.wav', { noStop: true }));
