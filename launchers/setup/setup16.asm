; setup.exe: a 16-bit Windows program (NE executable) that starts the installer suiting the
; running Windows and ends at once. It has no window; its command line is not used, and a failed
; start is not reported.
;
;   Windows 95 and later 9x (GetVersion reads 3.95)  "Database.exe -fDatabase.ins", shown normally
;   else GetWinFlags has WF_WINNT (0x4000)            "cvx.exe", hidden
;   else (Windows 3.x)                                "Database.exe -fDatabase.ins", shown normally
;
; The installer is always the one in setup's own folder (the folder of its module file), never
; one found through the current directory or the search path.
;
; Assembled by nasm in flat binary mode: every structure of the file is written here as data.
; Offsets inside the code and data segments are taken from the start of their segment.

bits 16
cpu 8086

; Module-reference numbers (1-based entries of the module-reference table) and the ordinals
; of the calls, imported by ordinal.
KERNEL            equ 1
USER              equ 2
K_GETVERSION      equ 3
K_WAITEVENT       equ 30
K_GETMODULEFILENAME equ 49
K_INITTASK        equ 91
K_GETWINFLAGS     equ 132
K_WINEXEC         equ 166
K_YIELD           equ 29
K_GETNUMTASKS     equ 152
U_INITAPP         equ 5

WF_WINNT          equ 0x4000
VERSION_95        equ 0x5F03        ; 3.95: major 3 in the low byte, minor 95 in the high byte
SW_HIDE           equ 0
SW_SHOWNORMAL     equ 1
PATH_SIZE         equ 260

ALIGN_SHIFT       equ 4             ; segments start on 16-byte boundaries ("sectors")

file_start:

; ---- MZ header: a DOS program that says this one needs Windows, and where the NE header is.
mz_header:
        db 'MZ'
        dw mz_end - file_start          ; bytes in the last 512-byte page
        dw 1                            ; pages
        dw 0                            ; relocation entries
        dw 4                            ; header size in paragraphs (64 bytes)
        dw 0, 0xFFFF                    ; extra paragraphs needed, wanted
        dw 0, 0x100                     ; initial SS (relative), SP
        dw 0                            ; checksum
        dw 0, 0                         ; initial IP, CS (relative)
        dw 0x40                         ; relocation table offset: 0x40 marks a new-style header
        dw 0                            ; overlay number
        times 0x3C - ($ - file_start) db 0
        dd ne_header - file_start       ; offset of the NE header

; The DOS program, loaded at CS:0 with CS = DS = its load segment after "push cs; pop ds".
dos_stub:
        push cs
        pop ds
        mov dx, dos_text - dos_stub
        mov ah, 0x09
        int 0x21
        mov ax, 0x4C01
        int 0x21
dos_text:
        db 'This program needs Windows.', 0x0D, 0x0A, '$'
mz_end:

        align 16, db 0

; ---- NE header (table offsets count from here, except the non-resident name table's).
ne_header:
        db 'NE'
        db 5, 10                        ; linker version, revision
        dw entry_table - ne_header
        dw entry_table_end - entry_table
        dd 0                            ; file CRC (not checked)
        dw 0x0302                       ; one data segment per instance; a Windows program
        dw 2                            ; automatic data segment (DGROUP): segment 2
        dw 0x0400                       ; local heap size
        dw 0x1000                       ; stack size
        dw start - code_seg, 1          ; CS:IP: segment 1
        dw 0, 2                         ; SS:SP: the stack at the end of DGROUP
        dw (segment_table_end - segment_table) / 8
        dw (module_refs_end - module_refs) / 2
        dw nonresident_names_end - nonresident_names
        dw segment_table - ne_header
        dw resident_names - ne_header   ; resource table: same offset as the resident names = none
        dw resident_names - ne_header
        dw module_refs - ne_header
        dw imported_names - ne_header
        dd nonresident_names - file_start
        dw 0                            ; movable entry points
        dw ALIGN_SHIFT
        dw 0                            ; resource segments
        db 2                            ; target: Windows
        db 0                            ; other flags
        dw 0, 0                         ; fast-load area offset, length
        dw 0                            ; minimum code swap area
        dw 0x030A                       ; expected Windows version: 3.10

; Segment table: per segment its sector (file offset >> ALIGN_SHIFT), its length in the file,
; its flags and the memory it takes.
segment_table:
        dw (code_seg - file_start) >> ALIGN_SHIFT
        dw code_end - code_seg
        dw 0x0150                       ; code: moveable, preloaded, has relocations
        dw code_end - code_seg
        dw (data_seg - file_start) >> ALIGN_SHIFT
        dw data_end - data_seg
        dw 0x0051                       ; data: moveable, preloaded
        dw DATA_SIZE
segment_table_end:

; Resident names: the module name (ordinal 0), then the end.
resident_names:
        db 5, 'SETUP'
        dw 0
        db 0

; Module references: offsets into the imported names.
module_refs:
        dw kernel_name - imported_names
        dw user_name - imported_names
module_refs_end:

; Imported names: length-prefixed module names after a first empty byte.
imported_names:
        db 0
kernel_name:
        db 6, 'KERNEL'
user_name:
        db 4, 'USER'

; Entry table: no exported entry points.
entry_table:
        db 0
entry_table_end:

; Non-resident names: the module description (ordinal 0), then the end.
nonresident_names:
        db description_end - description
description:
        db 'setup: starts the suited installer'
description_end:
        dw 0
        db 0
nonresident_names_end:

        align 16, db 0

; ---- Code segment (segment 1). Every far call goes through a relocation record below; the
; pointer of each call holds offset 0xFFFF, which ends its (one-entry) fixup chain.
%macro far_call 1
%1:
        db 0x9A                         ; call far ptr16:16
        dw 0xFFFF, 0
%endmacro

code_seg:
start:
        cld
        ; The task start-up: INITTASK (registers as the loader set them) answers the instance
        ; in DI; then the event that starts the task is taken and the application's queue made.
        far_call call_inittask
        or ax, ax
        jz quit
        mov [HINSTANCE], di
        xor ax, ax
        push ax                         ; WaitEvent (0): this task
        far_call call_waitevent
        push word [HINSTANCE]
        far_call call_initapp

        ; WinMain: the installer that suits this Windows, and its show mode.
        far_call call_getversion
        mov word [SHOW], SW_SHOWNORMAL
        mov word [PROGRAM], general_program - data_seg
        mov word [ARGUMENTS], general_arguments - data_seg
        cmp ax, VERSION_95
        je chosen
        far_call call_getwinflags
        test ax, WF_WINNT
        jz chosen
        mov word [SHOW], SW_HIDE
        mov word [PROGRAM], nt_program - data_seg
        mov word [ARGUMENTS], nt_arguments - data_seg
chosen:
        ; The command line: setup's own folder (its module path up to the last ''), the
        ; program, then the arguments; folder and program in double quotes when the folder
        ; holds a blank. Without a module path the program's name stands alone.
        push word [HINSTANCE]
        push ds
        mov ax, PATH
        push ax
        mov ax, PATH_SIZE
        push ax
        far_call call_getmodulefilename
        mov si, PATH
        mov bx, PATH                    ; just after the last '' so far
        xor dx, dx                      ; DL: a blank seen before it, DH: a blank seen since
find_folder:
        lodsb
        or al, al
        jz build_line
        cmp al, ' '
        jne not_blank
        mov dh, 1
not_blank:
        cmp al, '\'
        jne find_folder
        mov bx, si
        or dl, dh
        xor dh, dh
        jmp find_folder
build_line:
        push ds
        pop es
        mov di, COMMAND
        or dl, dl
        jz copy_folder
        mov al, '"'
        stosb
copy_folder:
        mov si, PATH
copy_folder_byte:
        cmp si, bx
        je copy_program
        movsb
        jmp copy_folder_byte
copy_program:
        mov si, [PROGRAM]
copy_program_byte:
        lodsb
        or al, al
        jz program_done
        stosb
        jmp copy_program_byte
program_done:
        or dl, dl
        jz copy_arguments
        mov al, '"'
        stosb
copy_arguments:
        mov si, [ARGUMENTS]
copy_arguments_byte:
        lodsb
        stosb
        or al, al
        jnz copy_arguments_byte

        push ds                         ; WinExec (command line, show); its result is not used
        mov ax, COMMAND
        push ax
        push word [SHOW]
        far_call call_winexec

        ; A system may start the installer through a helper task of its own (Wine does, for a
        ; 32-bit installer), and a task that ends while that helper is ending can deadlock
        ; there. So let the helper show (at most 200 yields), go (at most 20000 yields), and
        ; yield a few more times for its thread to finish; without a helper this costs nothing.
        mov cx, 200
wait_helper:
        push cx
        far_call call_yield_show
        far_call call_tasks_show
        pop cx
        cmp ax, 1
        ja helper_shown
        loop wait_helper
        jmp settled
helper_shown:
        mov cx, 20000
wait_helper_end:
        push cx
        far_call call_yield_end
        far_call call_tasks_end
        pop cx
        cmp ax, 1
        jbe settled
        loop wait_helper_end
settled:
        mov cx, 16
last_yields:
        push cx
        far_call call_yield_last
        pop cx
        loop last_yields
quit:
        mov ax, 0x4C00                  ; the task ends with 0
        int 0x21
code_end:

; Relocation records of the code segment: count, then per record the kind of site (3: a far
; pointer), the kind of target (1: imported by ordinal), the site's offset, module, ordinal.
%macro import 3
        db 3, 1
        dw %1 - code_seg + 1, %2, %3
%endmacro
        dw 12
        import call_inittask, KERNEL, K_INITTASK
        import call_waitevent, KERNEL, K_WAITEVENT
        import call_initapp, USER, U_INITAPP
        import call_getversion, KERNEL, K_GETVERSION
        import call_getwinflags, KERNEL, K_GETWINFLAGS
        import call_getmodulefilename, KERNEL, K_GETMODULEFILENAME
        import call_winexec, KERNEL, K_WINEXEC
        import call_yield_show, KERNEL, K_YIELD
        import call_tasks_show, KERNEL, K_GETNUMTASKS
        import call_yield_end, KERNEL, K_YIELD
        import call_tasks_end, KERNEL, K_GETNUMTASKS
        import call_yield_last, KERNEL, K_YIELD

        align 16, db 0

; ---- Data segment (segment 2, DGROUP). Its first 16 bytes are the task's reserved words
; that INITTASK fills; the variables after the texts take memory beyond the file's bytes.
data_seg:
        times 16 db 0
general_program:
        db 'Database.exe', 0
general_arguments:
        db ' -fDatabase.ins', 0
nt_program:
        db 'cvx.exe', 0
nt_arguments:
        db 0
data_end:

HINSTANCE equ data_end - data_seg       ; word: this task's instance
SHOW      equ HINSTANCE + 2             ; word: the show mode chosen
PROGRAM   equ HINSTANCE + 4             ; word: offset of the program's name chosen
ARGUMENTS equ HINSTANCE + 6             ; word: offset of its arguments (" ..." or empty)
PATH      equ HINSTANCE + 8             ; setup's module path
COMMAND   equ PATH + PATH_SIZE          ; the command line
DATA_SIZE equ COMMAND + PATH_SIZE + 32
