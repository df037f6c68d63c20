// The marker described in scan_marker.h, placed in the program's code by the assembler so that the
// compiler can neither move nor reshape it. Neither symbol is visible outside the program: the
// displacement is resolved when the program is linked, with no relocation left in the code.
// (Microsoft's compiler has no inline assembler for x64; its builds take scan_marker.asm instead.)
#include "simhost/host/scan_marker.h"

#if defined(_WIN32)
// PE/COFF: a code section and a data section of the marker's own, grouped by the linker into the
// program's .text and .data. Symbols of an executable are not exported unless asked for.
asm(R"(
    .section .text$ostrel_scan_marker, "xr"
    .globl ostrel_scan_marker
ostrel_scan_marker:
    .ascii "OSTREL-SIM"
    .byte 0x48, 0x8B, 0x05
    .long ostrel_scan_marker_data - . - 4
    .byte 0xC3

    .section .data$ostrel_scan_marker_data, "dw"
    .balign 16
    .globl ostrel_scan_marker_data
ostrel_scan_marker_data:
    .ascii "gold=100"
    .zero 8
    .text
)");
#else
asm(R"(
    .pushsection .text.ostrel_scan_marker, "ax", @progbits
    .globl ostrel_scan_marker
    .hidden ostrel_scan_marker
    .type ostrel_scan_marker, @function
ostrel_scan_marker:
    .ascii "OSTREL-SIM"
    .byte 0x48, 0x8B, 0x05
    .long ostrel_scan_marker_data - . - 4
    .byte 0xC3
    .size ostrel_scan_marker, . - ostrel_scan_marker
    .popsection

    .pushsection .data.ostrel_scan_marker_data, "aw", @progbits
    .globl ostrel_scan_marker_data
    .hidden ostrel_scan_marker_data
    .type ostrel_scan_marker_data, @object
    .balign 16
ostrel_scan_marker_data:
    .ascii "gold=100"
    .zero 8
    .size ostrel_scan_marker_data, . - ostrel_scan_marker_data
    .popsection
)");
#endif
