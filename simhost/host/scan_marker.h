#pragma once
// A known piece of code that the runner's executable, the test programs and the benchmarks carry, so
// that signature scans of the main program have something real to find:
//
//   4F 53 54 52 45 4C 2D 53 49 4D     the text "OSTREL-SIM"
//   48 8B 05 xx xx xx xx              mov rax, [rip + disp32], which reads ostrel_scan_marker_data
//   C3                                ret
//
// The displacement is relative to the end of the instruction, as in real code, so the data's address
// is the marker's address + 17 + the signed 32-bit little-endian displacement at marker + 13. The
// data is writable: "gold=100" followed by eight zero bytes.

extern "C" {
extern const unsigned char ostrel_scan_marker[];
extern unsigned char ostrel_scan_marker_data[];
}

namespace simhost {

// The marker as a signature, with its displacement left open.
inline constexpr const char* kScanMarkerSignature = "4F 53 54 52 45 4C 2D 53 49 4D 48 8B 05 ?? ?? ?? ?? C3";
inline constexpr unsigned kScanMarkerLength = 18;
inline constexpr unsigned kScanMarkerDisplacementAt = 13;

}  // namespace simhost
