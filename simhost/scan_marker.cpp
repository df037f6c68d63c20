// The marker described in scan_marker.h, placed in the program's code by the assembler so that the
// compiler can neither move nor reshape it. Both symbols are hidden: the displacement is resolved when
// the program is linked, with no relocation left in the code.
#include "simhost/scan_marker.h"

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
