// mtswitch: the context switch of the runtime's user-level threads (i686, cdecl).
//
// void mt_ctx_switch(mt_context *save, mt_context *load)
//
// Saves the caller's integer registers, resume address and stack pointer into `save`, with
// the exception list and stack bounds of the OS thread's TEB (fs:0, fs:4, fs:8), and loads
// `load` the same way. The stack pointer is saved pointing at the first argument, so a
// thread switched back in continues right after its own call and pops the arguments itself.
// The TEB words travel with the thread because the system ignores exception frames that lie
// outside the recorded stack bounds.
//
// The flags do not travel: every thread is resumed at a call boundary (right after its own
// call of the switch, or at its entry routine), where the calling convention leaves the
// status flags undefined and wants the direction flag clear. The load clears the direction
// flag instead, which is all a resumed thread may rely on; saving and loading the flag word
// (pushf/popf) would cost about a fifth of the switch. Offsets are those of mt_context (belib/mtrecords.h).

        .text
        .globl  _mt_ctx_switch
        .def    _mt_ctx_switch; .scl 2; .type 32; .endef
_mt_ctx_switch:
        pushl   %eax
        movl    8(%esp), %eax           // save
        popl    28(%eax)                // EAX
        popl    0(%eax)                 // resume address: the caller's return address
        movl    %esp, 4(%eax)           // now at the first argument
        movl    %ebp, 8(%eax)
        movl    %ebx, 12(%eax)
        movl    %ecx, 16(%eax)
        movl    %esi, 20(%eax)
        movl    %edi, 24(%eax)
        movl    %edx, 32(%eax)
        movl    %fs:0, %ecx
        movl    %ecx, 40(%eax)          // exception list
        movl    %fs:4, %ecx
        movl    %ecx, 48(%eax)          // stack base
        movl    %fs:8, %ecx
        movl    %ecx, 52(%eax)          // stack limit

        movl    4(%esp), %eax           // load
        movl    40(%eax), %ecx
        movl    %ecx, %fs:0
        movl    48(%eax), %ecx
        movl    %ecx, %fs:4
        movl    52(%eax), %ecx
        movl    %ecx, %fs:8
        movl    4(%eax), %esp
        movl    8(%eax), %ebp
        movl    12(%eax), %ebx
        movl    16(%eax), %ecx
        movl    20(%eax), %esi
        movl    24(%eax), %edi
        movl    32(%eax), %edx
        cld
        pushl   0(%eax)
        movl    28(%eax), %eax
        ret

// void *mt_stack_pointer(void): the caller's stack pointer (just above the return address).
        .globl  _mt_stack_pointer
        .def    _mt_stack_pointer; .scl 2; .type 32; .endef
_mt_stack_pointer:
        leal    4(%esp), %eax
        ret
