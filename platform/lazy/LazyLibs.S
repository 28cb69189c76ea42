// One trampoline per function of a library opened on first use: a jump through its
// slot. The slot first points at a stub that saves the argument registers, asks
// tm_lazy_resolve for the real address (which also fills the slot) and jumps there with
// the registers as they were; every later call is a single indirect jump. The
// trampolines are hidden, so the libraries, once open, never bind to them.

        .macro LAZY_TRAMPOLINE group, name
        .text
        .globl \name
        .hidden \name
        .type \name, @function
        .p2align 4
\name:
        jmp *.Lslot_\name(%rip)
.Lresolve_\name:
        leaq .Lslot_\name(%rip), %r11
        jmp tm_lazy_resolve_and_jump
        .size \name, . - \name

        .data
        .p2align 3
.Lslot_\name:
        .quad .Lresolve_\name
        .quad .Lname_\name
        .quad \group

        .section .rodata.str1.1, "aMS", @progbits, 1
.Lname_\name:
        .asciz "\name"
        .endm

#define LAZY_SYMBOL(group, name) LAZY_TRAMPOLINE group, name
#include "LazySymbols.h"
#undef LAZY_SYMBOL

// In: %r11 = the slot, every argument register as the caller set it, %rsp = 8 mod 16.
        .text
        .p2align 4
        .type tm_lazy_resolve_and_jump, @function
tm_lazy_resolve_and_jump:
        pushq %rbp
        movq %rsp, %rbp
        pushq %rdi
        pushq %rsi
        pushq %rdx
        pushq %rcx
        pushq %r8
        pushq %r9
        pushq %rax          // the vector-register count of a variadic call
        pushq %r11          // keeps %rsp 16-aligned
        subq $128, %rsp
        movdqa %xmm0, 0(%rsp)
        movdqa %xmm1, 16(%rsp)
        movdqa %xmm2, 32(%rsp)
        movdqa %xmm3, 48(%rsp)
        movdqa %xmm4, 64(%rsp)
        movdqa %xmm5, 80(%rsp)
        movdqa %xmm6, 96(%rsp)
        movdqa %xmm7, 112(%rsp)
        movq %r11, %rdi
        call tm_lazy_resolve
        movq %rax, %r11
        movdqa 0(%rsp), %xmm0
        movdqa 16(%rsp), %xmm1
        movdqa 32(%rsp), %xmm2
        movdqa 48(%rsp), %xmm3
        movdqa 64(%rsp), %xmm4
        movdqa 80(%rsp), %xmm5
        movdqa 96(%rsp), %xmm6
        movdqa 112(%rsp), %xmm7
        addq $136, %rsp
        popq %rax
        popq %r9
        popq %r8
        popq %rcx
        popq %rdx
        popq %rsi
        popq %rdi
        popq %rbp
        jmp *%r11
        .size tm_lazy_resolve_and_jump, . - tm_lazy_resolve_and_jump

        .section .note.GNU-stack, "", @progbits
