; The marker described in scan_marker.h, for Microsoft's assembler: its compiler has no inline
; assembler for x64, so its builds take this file in place of scan_marker.cpp. The same bytes: the
; text, then mov rax, [rip + disp32] (direct memory operands are RIP-relative on x64), then ret.
PUBLIC ostrel_scan_marker
PUBLIC ostrel_scan_marker_data

.data
ALIGN 16
ostrel_scan_marker_data DB 'gold=100', 8 DUP (0)

.code
ostrel_scan_marker:
    DB 'OSTREL-SIM'
    mov rax, QWORD PTR ostrel_scan_marker_data
    ret
END
